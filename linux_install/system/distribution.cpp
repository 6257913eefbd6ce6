// Distribution detection: the "def_config" table, marker files, the kernel
// version check and the glibc version.
#include "linux_install/system/distribution.h"

#include <gnu/libc-version.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "common/handles.h"
#include "base/command_runner.h"
#include "base/errors.h"
#include "base/setup_log.h"
#include "payload/helper_library.h"
#include "resources/catalogue_errors.h"

namespace {

struct FlagName {
  const char* name;
  int value;
};

// LV_CHECK_32BIT_PAM and LV_DEFAULT are deliberately absent: the shipped
// table names them, but they have never set a bit, and giving the PAM flag a
// value now would switch on a check that no installation has gone through.
constexpr FlagName kFlagNames[] = {
    {"LV_MANUAL", LV_MANUAL},
    {"LV_BROKEN_AUTOINSTALL", LV_BROKEN_AUTOINSTALL},
    {"LV_VIRTUOZZO", LV_VIRTUOZZO},
    {"LV_FORCE_CPIO", LV_FORCE_CPIO},
    {"LV_CONFIG_FROM_BOOT", LV_CONFIG_FROM_BOOT},
    {"LV_TUNE_CJK_TERMINAL", LV_TUNE_CJK_TERMINAL},
    {"LV_DKMS_NO_CLEAN_KERNEL", LV_DKMS_NO_CLEAN_KERNEL},
};

int parse_flags(const std::string& value) {
  int flags = 0;
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t end = value.find_first_of(" |,", pos);
    if (end == std::string::npos) end = value.size();
    std::string token = value.substr(pos, end - pos);
    if (!token.empty()) {
      for (const FlagName& f : kFlagNames)
        if (strcasecmp(f.name, token.c_str()) == 0) flags |= f.value;
      // Unknown names (LV_DEFAULT among them) add nothing and are not
      // logged: the shipped table uses two of them on purpose.
    }
    pos = end + 1;
  }
  return flags;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Distribution& SystemFacts::entry_for(const std::string& tag) {
  for (Distribution& d : entries_) {
    if (strcasecmp(d.name.c_str(), tag.c_str()) == 0) {
      log_message(2, "Detected %s: 0x%04x\n", d.name.c_str(), static_cast<unsigned>(d.flags));
      return d;
    }
  }
  entries_.emplace_back();
  entries_.back().name = tag;
  return entries_.back();
}

void SystemFacts::apply_line(const char* line) {
  const char* p = line;
  while (is_blank(*p)) ++p;
  if (*p == '\n' || *p == '\r' || *p == '#') return;
  const char* equals = std::strchr(p, '=');
  if (!equals) return;
  std::string key(p, equals);
  const char* v = equals + 1;
  while (is_blank(*v)) ++v;
  std::string value(v);
  while (!value.empty() && (is_blank(value.back()) || value.back() == '\r' || value.back() == '\n'))
    value.pop_back();
  if (value.empty()) {
    log_message(0, "bad value: %s=%s\n", key.c_str(), value.c_str());
    return;
  }
  size_t dot = key.find('.');
  if (dot == std::string::npos) {
    if (strcasecmp(key.c_str(), "distr") != 0) log_message(0, "unknown parameter: %s\n", key.c_str());
    return;
  }
  std::string tag = key.substr(0, dot);
  std::string parameter = key.substr(dot + 1);
  Distribution& entry = entry_for(tag);
  if (strcasecmp(parameter.c_str(), "file") == 0) {
    entry.file = value;
    entry.has_file = true;
  } else if (strcasecmp(parameter.c_str(), "substr") == 0) {
    entry.substr = value;
    entry.has_substr = true;
  } else if (strcasecmp(parameter.c_str(), "flags") == 0) {
    entry.flags = parse_flags(value);
  } else {
    log_message(0, "unknown parameter: %s\n", parameter.c_str());
  }
}

void SystemFacts::read_table_file(const char* path) {
  Common::unique_file f(std::fopen(path, "re"));
  if (!f) return;
  char line[4096];
  while (std::fgets(line, sizeof line, f.get())) apply_line(line);
}

// The table is copied out of the payload into a private directory: a fixed
// name under /tmp could be planted beforehand by another user.
void SystemFacts::read_table() {
  if (read_) return;
  read_ = true;
  if (!sources_.table_file.empty()) {
    read_table_file(sources_.table_file.c_str());
    return;
  }
  char directory[] = "/tmp/def_config.XXXXXX";
  if (!mkdtemp(directory)) {
    int err = errno;
    raise_catalogue_error(Msg::kTemporaryFileFailed, "/tmp/def_config.XXXXXX", std::strerror(err));
  }
  std::string path;
  try {
    path = extract_to_directory(directory, "def_config");
  } catch (...) {
    std::string stray = std::string(directory) + "/def_config";
    unlink(stray.c_str());
    rmdir(directory);
    throw;
  }
  read_table_file(path.c_str());
  unlink(path.c_str());
  rmdir(directory);
}

namespace {

// Whether `text` holds `needle` at a place where a version number in it
// cannot be part of a longer one: "3.0" is not found in "13.0" or "3.01",
// but in "3.0" and "3.0.1"; texts that begin and end with other characters
// are found wherever they stand.
bool contains_on_boundaries(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (digit(needle.front()) && at > 0 && (digit(text[at - 1]) || text[at - 1] == '.')) continue;
    size_t end = at + needle.size();
    if (digit(needle.back()) && end < text.size() && digit(text[end])) continue;
    return true;
  }
  return false;
}

// First line, then second line, of the marker file (at most 127 characters
// each) must hold the text.
}  // namespace

bool SystemFacts::marker_matches(const Distribution& d) const {
  std::string path = system_path(d.file.c_str());
  Common::unique_file f(std::fopen(path.c_str(), "re"));
  if (!f) return false;
  bool found = false;
  if (!d.has_substr) {
    found = true;  // a marker file without a text matches by its presence
  } else {
    char line[128];
    for (int i = 0; i < 2 && !found; ++i) {
      if (!std::fgets(line, sizeof line, f.get())) break;
      found = contains_on_boundaries(line, d.substr);
    }
  }
  return found;
}

namespace {

// An entry whose marker file is the os-release file names fields of it
// instead of a text: "ID=rhel VERSION_ID=9".
constexpr const char* kOsReleaseFile = "/etc/os-release";

bool is_os_release_entry(const Distribution& d) { return d.has_file && d.file == kOsReleaseFile; }

// The fields of the os-release file: /etc/os-release, or where a system
// has only that, /usr/lib/os-release. Values lose their quotes and escapes.
std::map<std::string, std::string> read_os_release(const std::string& root) {
  std::map<std::string, std::string> fields;
  Common::unique_file f(std::fopen((root + kOsReleaseFile).c_str(), "re"));
  if (!f) f.reset(std::fopen((root + "/usr/lib/os-release").c_str(), "re"));
  if (!f) return fields;
  Common::line_buffer buffer;
  size_t capacity = 0;
  ssize_t length;
  while ((length = Common::get_line(f.get(), buffer, capacity)) >= 0) {
    std::string_view line(buffer.get(), static_cast<size_t>(length));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || is_blank(line.back())))
      line.remove_suffix(1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string_view raw = line.substr(equals + 1);
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      char quote = raw.front();
      for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
        // In double quotes a backslash keeps the next character as it is.
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      value = raw;
    }
    fields[std::string(line.substr(0, equals))] = value;
  }
  return fields;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    result.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return result;
}

// Whether the entry's fields ("KEY=VALUE" words) all match the os-release
// fields, with `id` taking the place of ID (the system's own, or one it is
// like). VERSION_ID matches as a version prefix on component boundaries
// ("9" matches "9.4", not "19"); other fields match whole.
bool os_release_matches(const Distribution& d, const std::map<std::string, std::string>& fields,
                        const std::string& id) {
  std::vector<std::string> wanted = words(d.substr);
  if (wanted.empty()) return false;
  for (const std::string& word : wanted) {
    size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    std::string key = word.substr(0, equals);
    std::string value = word.substr(equals + 1);
    if (key == "ID") {
      if (id != value) return false;
      continue;
    }
    auto field = fields.find(key);
    if (field == fields.end()) return false;
    if (key == "VERSION_ID") {
      const std::string& version = field->second;
      bool prefix = version.compare(0, value.size(), value) == 0;
      bool longer_number =
          version.size() > value.size() && std::isdigit(static_cast<unsigned char>(version[value.size()]));
      if (!prefix || longer_number) return false;
    } else if (field->second != value) {
      return false;
    }
  }
  return true;
}

// The os-release entries, tried first with the system's own ID, then with
// each ID it names itself like (ID_LIKE, in its order): "rocky" is like
// "rhel". Null when none matches or there is no os-release file.
}  // namespace

const Distribution* SystemFacts::detect_by_os_release() const {
  std::map<std::string, std::string> fields = read_os_release(sources_.root);
  if (fields.empty()) return nullptr;
  auto field = [&fields](const char* key) {
    auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
  };
  log_message(2, "os-release: ID=%s VERSION_ID=%s ID_LIKE=%s", field("ID").c_str(), field("VERSION_ID").c_str(),
              field("ID_LIKE").c_str());
  std::vector<std::string> ids;
  if (!field("ID").empty()) ids.push_back(field("ID"));
  for (std::string& like : words(field("ID_LIKE"))) ids.push_back(std::move(like));
  for (const std::string& id : ids)
    for (const Distribution& d : entries_)
      if (is_os_release_entry(d) && d.has_substr && os_release_matches(d, fields, id)) return &d;
  return nullptr;
}

const Distribution* SystemFacts::distribution() {
  read_table();
  if (detected_) return detected_;
  // Today's systems say what they are in os-release; the marker files of
  // older ones come second (their texts are no safe guide on a current
  // system: Debian 13's "13.0" once passed for Debian 3.0).
  const Distribution* found = detect_by_os_release();
  if (!found) {
    for (const Distribution& d : entries_) {
      if (is_os_release_entry(d)) continue;
      if (!d.has_file || marker_matches(d)) {
        found = &d;
        break;
      }
    }
  }
  if (found) {
    detected_ = found;
    log_message(3, "%s system detected, flags = %d", found->name.c_str(), found->flags);
  }
  return detected_;
}

const char* SystemFacts::distribution_name() {
  const Distribution* d = distribution();
  return d ? d->name.c_str() : nullptr;
}

bool SystemFacts::flag(int flag) {
  const Distribution* d = distribution();
  return d && (d->flags & flag) != 0;
}

std::optional<std::string> SystemFacts::kernel_release() const {
  if (sources_.kernel_release) return sources_.kernel_release;
  struct utsname u;
  if (uname(&u) != 0) return std::nullopt;
  return std::string(u.release);
}

SystemVersions SystemFacts::versions() {
  return SystemVersions{kernel_release().value_or(std::string()), remembered_glibc_version()};
}

void SystemFacts::check_kernel_version() const {
  std::optional<std::string> known = kernel_release();
  if (!known) return;
  const std::string& release = *known;
  int major = 0, minor = 0, patch = 0;
  if (std::sscanf(release.c_str(), "%i.%i.%i", &major, &minor, &patch) < 3) return;
  // In 64 bits: a hostile release such as 99999999.1.1 must not overflow.
  long long value = static_cast<long long>(major) * 65536 + static_cast<long long>(minor) * 256 + patch;
  if (value >= 0x20412) return;
  raise_catalogue_error(Msg::kKernelTooOld, release.c_str());
}

// The version from the links and files of old systems: a "/lib/libc.so.6"
// link to "libc-VERSION.so", else the rpm package that owns that file.
std::string SystemFacts::glibc_version_from_files() const {
  std::string link = system_path("/lib/libc.so.6");
  char target[257];
  ssize_t n = readlink(link.c_str(), target, 256);
  if (n >= 0) {
    std::string t(target, static_cast<size_t>(n));
    if (t.size() > 5 && t.compare(t.size() - 3, 3, ".so") == 0 && t.compare(0, 5, "libc-") == 0)
      return t.substr(5, t.size() - 8);
    return {};
  }
  std::string rpm = system_path("/bin/rpm");
  if (access(rpm.c_str(), X_OK) != 0) return {};
  CommandOutput out(open_command_output(shell_quote(rpm) + " -qf " + shell_quote(link) + " 2> /dev/null"));
  if (!out) return {};
  char line[256];
  bool got = std::fgets(line, sizeof line, out.get()) != nullptr;
  if (close_command_output(out.release()) != 0 || !got) return {};
  // The answer is the package's name-version-release.arch: "glibc-2.34-
  // 60.el9.x86_64". The version ends where the release begins.
  std::string_view answer(line);
  if (!answer.starts_with("glibc-")) return {};
  answer.remove_prefix(6);
  return std::string(answer.substr(0, answer.find_first_of("-\r\n")));
}

std::string SystemFacts::glibc_version() const {
  // The C library this program runs with is the system's own: it knows its
  // version on every system, whatever its file is called and wherever it
  // lies. The files are asked only where it gives no answer.
  std::string result;
  if (!sources_.libc_version) {
    result = gnu_get_libc_version();
  } else {
    result = *sources_.libc_version;
  }
  if (result.empty()) result = glibc_version_from_files();
  if (!result.empty()) log_message(2, "glibc version is: %s\n", result.c_str());
  return result;
}

const std::string& SystemFacts::remembered_glibc_version() {
  if (glibc_.empty()) glibc_ = glibc_version();
  return glibc_;
}
