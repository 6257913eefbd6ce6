// Copying members out of the payload, the licence text, and the lazy binding
// of the helper library's functions (newt, popt, RPM, reset_alt_charset).
#pragma once

#include <cstddef>
#include <string>

// Copies `member` into a private directory (mode 0700, made with mkdtemp
// under $HOME, or /tmp without HOME or when HOME is not writable, recording
// the process: linux_install/base/scratch_directory.h), loads it (".exe" members are kept with
// mode 0755 instead) and removes the copy and the directory; returns the path
// it was loaded from.
std::string extract_and_load(const char* member, const char* file_name);
// Copies a member (a loose file of that name first) into `directory`.
// Raises FatalError / NoResourceError as the install steps expect.
std::string extract_to_directory(const std::string& directory, const char* member,
                                 const char* file_name = nullptr);
// The licence in the terminal's code page (the catalogue's terminal
// converter): characters the code page lacks are substituted.
[[nodiscard]] bool read_licence_text(std::string& text, bool& found);
// The conversion of read_licence_text on a licence file's bytes: false
// without a Unicode signature or when they do not convert.
[[nodiscard]] bool licence_text_from_bytes(const std::string& bytes, std::string& text);
// Address of a symbol of the helper library; never null (exits with status 1).
void* resolve_symbol(const char* name);

extern "C" void reset_alt_charset(void);
extern "C" void resize_screen(void);

// The binding table, for tests and diagnostics: the exported names of every
// lazily bound function and the address cached for it (null before its first
// call).
size_t bound_function_count();
const char* bound_function_name(size_t i);
void* bound_function_cache(size_t i);

// For tests: forget the helper library handle so that another
// helper_library_path is opened by the next resolution.
void reset_helper_library_for_tests();
