// A program that runs only the start of a setup run, so the start can be
// assembled with a payload and run as a whole process.
#include <cstdio>

#include "base/errors.h"
#include "base/setup_state.h"
#include "linux_install/driver/run.h"
#include "linux_install/driver/startup.h"

int main(int argc, char** argv) {
  // The run's own handlers: an error of the start reaches standard error and
  // status 1 as in the setup program.
  return run_with_handlers([&] {
    setup_start(argc, argv);
    const SetupState& state = setup_state();
    std::printf("payload=%d unattended=%d debug=%d name=%s\n", started_from_payload() ? 1 : 0, state.unattended,
                state.debug, state.program_name.c_str());
    return 0;
  });
}
