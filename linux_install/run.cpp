// Temporary: the entry sequence replaces this file.
#include "linux_install/run.h"

#include <cstdio>

#include "linux_install/setup_state.h"

int run_setup(int, char**) {
  std::printf("%i.%i.%i\n", SetupState::version_major, SetupState::version_minor, SetupState::version_build);
  return 0;
}
