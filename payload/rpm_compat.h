// The RPM 4.3 calls the program makes that the current RPM library no longer
// declares; the helper library provides them (helper/helper.cpp).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Variable 49: the colon-separated list of macro files rpmReadConfigFiles
// reads. The helper reads the library's own defaults first, then the list.
#define RPMVAR_MACROFILES 49
void rpmSetVar(int var, const char* value);

#ifdef __cplusplus
}
#endif
