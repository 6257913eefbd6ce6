// The entry sequence of one run and its top-level handlers.
#pragma once

// Runs the setup program; returns the exit status.
int run_setup(int argc, char** argv);
