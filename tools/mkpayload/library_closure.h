// The shared libraries that a library needs on the build machine: what the
// payload carries so that the library loads on a server that has none of
// them.
#pragma once

#include <string>
#include <vector>

struct ClosureLibrary {
  std::string name;  // the needed name (the library's soname): the member name
  std::string path;  // where this machine's loader finds it
};

// Every library that `library` needs directly or indirectly, as this
// machine's loader resolves them (ldd), each listed after all the libraries
// it needs. Left out: the C library family (libc, libm, libpthread, libdl,
// librt, ... and the loader), which every server has and which must match
// its kernel, and whatever `program` needs itself (a sanitized build's
// runtime, which comes with the program). A `library_dir` is searched before
// the machine's own directories (the release build's rebuilt libraries),
// for this look-up alone. False with `error` set when a library cannot be
// found or read.
[[nodiscard]] bool library_closure(const std::string& library, const std::string& program,
                                   std::vector<ClosureLibrary>& closure, std::string& error,
                                   const std::string& library_dir = "");

// The names of the DT_NEEDED entries of an ELF file, in file order. False
// with `error` set for a file that is not a readable 64-bit ELF object.
[[nodiscard]] bool needed_libraries(const std::string& path, std::vector<std::string>& needed, std::string& error);

// True for the names of the C library family, which are never carried.
bool is_c_library_family(const std::string& name);
