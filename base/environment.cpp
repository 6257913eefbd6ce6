#include "base/environment.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>

extern char** environ;

namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool made_of(std::string_view value, std::string_view extra) {
  return std::all_of(value.begin(), value.end(), [extra](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

// "C", "en_US.UTF-8", "sr_RS@latin": never a path, which the C library
// would load a locale from.
bool plain_locale(std::string_view value) { return made_of(value, "_.@+=,-"); }

bool plain_word(std::string_view value) { return !value.empty() && made_of(value, "._-"); }

// A zone name ("Europe/Berlin", ":Europe/Berlin") or a rule ("CET-1CEST"):
// nothing that leaves the zone directory for a file of someone else's.
bool plain_zone(std::string_view value) {
  if (value.starts_with(':')) value.remove_prefix(1);
  return !value.empty() && value.front() != '/' && value.find("..") == std::string_view::npos &&
         made_of(value, "_+-,./<>");
}

bool plain_number(std::string_view value) {
  return !value.empty() && value.size() <= 5 &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

#ifdef VX_TEST_HOOKS
// The variables of the tests' own hooks and stand-ins, and the sanitizers'
// options: only test builds know them.
bool test_variable(std::string_view name) {
  return name.starts_with("VXSETUP_TEST_") || name.starts_with("VX_STANDIN_") || name == "VX_SANDBOXED" ||
         name == "ASAN_OPTIONS" || name == "LSAN_OPTIONS" || name == "UBSAN_OPTIONS";
}
#endif

}  // namespace

bool environment_allows(std::string_view entry) {
  size_t equals = entry.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view name = entry.substr(0, equals);
  std::string_view value = entry.substr(equals + 1);
  if (name == "HOME") return !value.empty() && value.front() == '/';
  if (name == "PATH") return true;  // replaced by kCommandPath
  if (name == "TERM") return plain_word(value) && value.find('/') == std::string_view::npos;
  if (name == "LANG" || (name.starts_with("LC_") && made_of(name.substr(3), "_"))) return plain_locale(value);
  if (name == "LANGUAGE") return made_of(value, "_.@+=,-:");
  if (name == "USER" || name == "LOGNAME") return plain_word(value);
  if (name == "TZ") return plain_zone(value);
  if (name == "COLUMNS" || name == "LINES") return plain_number(value);
#ifdef VX_TEST_HOOKS
  if (test_variable(name)) return true;
#endif
  return false;
}

std::vector<std::string> allowed_environment(const char* const* entries) {
  std::vector<std::string> environment;
  for (const char* const* entry = entries; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (!environment_allows(text) || name_of(text) == "PATH") continue;
    environment.emplace_back(text);
  }
  environment.push_back(std::string("PATH=") + kCommandPath);
  return environment;
}

// The shell's own bookkeeping, which every shell exports: dropped like the
// rest, but not worth a word in the log.
static bool shell_bookkeeping(std::string_view name) {
  return name == "PWD" || name == "OLDPWD" || name == "SHLVL" || name == "_";
}

std::vector<std::string> restrict_process_environment() {
  std::vector<std::string> dropped;
  std::vector<std::string> silent;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (environment_allows(*entry)) continue;
    std::string_view name = name_of(*entry);
    (shell_bookkeeping(name) ? silent : dropped).emplace_back(name);
  }
  for (const std::string& name : silent) (void)::unsetenv(name.c_str());
  // unsetenv fails only for names holding "=", which an entry cannot have
  // (an entry without "=" at all is dropped by clearing it below).
  for (const std::string& name : dropped) (void)::unsetenv(name.c_str());
  // What is still there without a "=" (a malformed entry) goes too.
  for (char** entry = environ; entry && *entry;) {
    if (std::string_view(*entry).find('=') == std::string_view::npos) {
      for (char** next = entry; *next; ++next) *next = *(next + 1);
    } else {
      ++entry;
    }
  }
  (void)::setenv("PATH", kCommandPath, 1);  // fails only without memory; every command gets it anyway
  std::sort(dropped.begin(), dropped.end());
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  return dropped;
}

std::vector<std::string>& dropped_at_start() {
  static std::vector<std::string> names;
  return names;
}
