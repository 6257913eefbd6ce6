// Copying members out of the payload, the licence text, and the lazy binding
// of the helper library's functions (newt, popt, RPM, reset_alt_charset).
#pragma once

#include <string>

// Copies `member` to $HOME (or /tmp) under file_name in a private directory,
// loads it (".exe" members are kept with mode 0755 instead) and removes the
// copy; returns the path it was loaded from.
std::string extract_and_load(const char* member, const char* file_name);
// Copies a member (a loose file of that name first) into `directory`.
// Raises FatalError / NoResourceError as the install steps expect.
std::string extract_to_directory(const std::string& directory, const char* member,
                                 const char* file_name = nullptr);
// The licence in the locale's character set.
bool read_licence_text(std::string& text, bool& found);
// Address of a symbol of the helper library; never null (exits with status 1).
void* resolve_symbol(const char* name);

extern "C" void reset_alt_charset(void);
