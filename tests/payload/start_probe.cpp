// A program that runs only the start of a setup run, so the start can be
// assembled with a payload and run as a whole process.
#include <cstdio>

#include "base/errors.h"
#include "linux_install/driver/run.h"
#include "linux_install/driver/setup_state.h"
#include "linux_install/driver/startup.h"

#include <optional>

int main(int argc, char** argv) {
  // The run's own handlers: an error of the start reaches standard error and
  // status 1 as in the setup program.
  return run_with_handlers([&] {
    SetupState state;
    if (std::optional<int> status = setup_start(state, argc, argv)) return *status;
    std::printf("payload=%d unattended=%d debug=%d name=%s\n", state.from_payload ? 1 : 0,
                state.options.unattended ? 1 : 0, state.options.debug ? 1 : 0, state.program_name.c_str());
    return 0;
  });
}
