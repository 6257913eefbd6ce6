// A program that runs only the start of a setup run, so the start can be
// assembled with a payload and run as a whole process.
#include <cstdio>

#include "linux_install/base/errors.h"
#include "linux_install/base/setup_state.h"
#include "linux_install/driver/startup.h"

int main(int argc, char** argv) {
  try {
    setup_start(argc, argv);
  } catch (const ExitError& e) {
    return e.status;
  }
  const SetupState& state = setup_state();
  std::printf("payload=%d unattended=%d debug=%d name=%s\n", started_from_payload() ? 1 : 0, state.unattended,
              state.debug, state.program_name.c_str());
  return 0;
}
