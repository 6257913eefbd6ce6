// The RPM 4.3 calls the program makes that the current RPM library no longer
// declares; the helper library provides them (helper/helper.cpp).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Variable 49: the colon-separated list of macro files rpmReadConfigFiles
// reads. The helper reads the library's own defaults first, then the list.
#define RPMVAR_MACROFILES 49
void rpmSetVar(int var, const char* value);

// Not of the older interface: the helper's own check of a package file's
// header and payload digests. 0 when they all match; otherwise 1 with a short
// reason in `problem` (NUL-terminated, at most `size` bytes).
int vx_check_package_digests(const char* path, char* problem, size_t size);

#ifdef __cplusplus
}
#endif
