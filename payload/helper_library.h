// Copying members out of the payload, the licence text, and the lazy binding
// of the helper library's functions (newt, popt, RPM, reset_alt_charset).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Loads the library `member` of the payload: copied into a sealed memory
// file (no name in any directory, so no other user can swap it between the
// copy and the load) and loaded as "/proc/self/fd/N", the path returned.
// The loader still knows the copy by its soname, so the libraries that need
// it, loaded after it, find it. Where the kernel makes no memory file the
// copy goes to a private directory (mkdtemp, mode 0700, recording the
// process: base/scratch_directory.h) in a home directory that
// passes common/trusted_path.h, is loaded through its descriptor and removed
// with the directory at once. ".exe" members are kept there with mode 0755
// instead of being loaded. Raises FatalError naming the member (and the
// loader's text) when it cannot be loaded.
std::string extract_and_load(const char* member, const char* file_name);

// The member that names the libraries the helper library needs (newt, popt,
// RPM and what they need in turn), one a line, each after the ones it
// needs: the order they are loaded in. The installed copy keeps a file of
// that name beside its libraries.
inline constexpr const char* kLibraryOrderMember = "library_order";
// The names of that list in the payload. Raises FatalError when the payload
// has no list, it cannot be read, or a name is not a plain file name.
std::vector<std::string> payload_library_order();
// The same list where open_resource finds it, as the uninstaller's files are
// copied from there.
std::vector<std::string> resource_library_order();
// The same list in `directory`, the installed copy's own directory, read
// only when it passes common/trusted_path.h; FatalError otherwise.
std::vector<std::string> installed_library_order(const std::string& directory);
// Loads the library file `path` of the installed copy's own directory, once
// it passes common/trusted_path.h; raises FatalError naming it (and the
// loader's text) otherwise. The loader knows it by its soname from then on.
void load_installed_library(const std::string& path);
// Copies a member (a loose file of that name beside the program first, as
// open_resource finds it) into `directory`. Raises FatalError /
// NoResourceError as the install steps expect; a member or file name that
// is not a plain file name (member_name_problem) is refused with FatalError.
std::string extract_to_directory(const std::string& directory, const char* member,
                                 const char* file_name = nullptr);
// The payload's licence, read and converted, or why there is none to show.
struct LicenceRead {
  bool found = false;               // the payload holds a licence member
  std::optional<std::string> text;  // nothing when absent, unreadable or not converted
};
// The licence in the terminal's code page (the catalogue's terminal
// converter): characters the code page lacks are substituted.
[[nodiscard]] LicenceRead read_licence_text();
// The conversion of read_licence_text on a licence file's bytes: nothing
// without a Unicode signature or when they do not convert.
[[nodiscard]] std::optional<std::string> licence_text_from_bytes(const std::string& bytes);
// Names the helper library whose functions are bound from now on (opened on
// the first resolution; a library bound before is no longer asked).
void bind_helper_library(const std::string& path);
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

// For tests: false makes extract_and_load act as on a kernel without memory
// files (the private-directory copy).
#ifdef VX_TEST_HOOKS
void use_memory_files_for_tests(bool allowed);
#endif
