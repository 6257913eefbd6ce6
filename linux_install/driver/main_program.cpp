#include <unicode/udata.h>

#include "base/environment.h"
#include "linux_install/driver/run.h"

// Before anything else of the program runs, the static initialisers
// included (the catalogue's load asks ICU, which reads the environment):
// the environment is cut to its allow-list, and ICU is told to take its
// data only from what is linked in, never from a file (ICU_DATA, or a
// directory it would search, could hand it another user's tables).
__attribute__((constructor(101))) static void start_safely() {
  dropped_at_start() = restrict_process_environment();
  UErrorCode status = U_ZERO_ERROR;
  udata_setFileAccess(UDATA_NO_FILES, &status);
}

int main(int argc, char** argv) { return run_setup(argc, argv); }
