#include "linux_install/driver/run.h"

int main(int argc, char** argv) { return run_setup(argc, argv); }
