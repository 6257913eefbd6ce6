// A test hook that stops the run at a chosen step, the way a crash, a power
// cut or an administrator's "kill -9" would stop it there: the end-to-end
// tests kill runs at every step in turn and check that what is left can
// always be removed or completed.
//
// The variable VXSETUP_TEST_STOP_AT is read once, at start-up:
// - a number N: the N-th stop point reached kills the process with SIGKILL
//   (after a log line naming it);
// - "count": every stop point only writes "Stop point N: NAME" to the log, so
//   that a test can learn how many there are;
// - absent or anything else: stop points do nothing.
// It lets the caller do nothing but end its own run, and only test builds
// (VX_TEST_HOOKS) read it: a program that ships has no stop points.
#pragma once

inline constexpr const char* kStopAtVariable = "VXSETUP_TEST_STOP_AT";

// Reads the variable. Called once by the entry sequence; without the call
// (unit tests) stop points do nothing.
void init_stop_points();
// One step of an install or uninstall run.
void stop_point(const char* name);
