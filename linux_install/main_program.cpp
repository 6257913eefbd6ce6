/*
 * Passes the command line to run_setup and exits with the status it returns.
 */
#include "linux_install/run.h"

int main(int argc, char** argv) { return run_setup(argc, argv); }
