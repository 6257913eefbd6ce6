/*
 * Counts the stop points reached and, by the mode init_stop_points reads, ignores them, logs each
 * one, or kills the process at the chosen one. Mode, target and count are file-wide, so stop
 * points do nothing until init_stop_points runs.
 */
#include "base/stop_point.h"

#include <signal.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/setup_log.h"

namespace {

enum class Mode { off, count, stop };
Mode mode = Mode::off;
long stop_at = 0;
long reached = 0;

}  // namespace

void init_stop_points() {
  mode = Mode::off;
  reached = 0;
#ifdef VX_TEST_HOOKS
  const char* value = std::getenv(kStopAtVariable);
  if (!value || !*value) return;
  if (std::strcmp(value, "count") == 0) {
    mode = Mode::count;
    return;
  }
  char* end = nullptr;
  long n = std::strtol(value, &end, 10);
  // Trailing text, zero, negatives and LONG_MAX (what strtol returns on overflow) all leave stop
  // points off.
  if (*end != '\0' || n <= 0 || n == LONG_MAX) return;
  mode = Mode::stop;
  stop_at = n;
#endif
}

void stop_point(const char* name) {
  if (mode == Mode::off) return;
  ++reached;
  if (mode == Mode::count) {
    log_info("Stop point %ld: %s", reached, name);
    return;
  }
  if (reached != stop_at) return;
  log_info("Stop point %ld: %s: stopping the run", reached, name);
  // Nothing may run after this: no handler, no destructor, no buffered
  // output written at exit.
  ::raise(SIGKILL);
}
