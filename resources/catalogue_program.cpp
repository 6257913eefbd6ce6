// The setup program's start-up load of its message catalogue. It runs as a
// static initialiser, before main, so that every step of the run can use
// messages from its first line on; it lives in a *_program.cpp file so that
// only the setup executable runs it, never a test or tool.
#include "resources/catalogue.h"

namespace {

const bool g_catalogue_loaded = (load_startup_catalogue(), true);

}  // namespace
