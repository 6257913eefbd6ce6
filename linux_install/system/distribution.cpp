// Distribution detection: the "def_config" table, marker files, the kernel
// version check and the glibc version.
#include "linux_install/system/distribution.h"

#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "common/handles.h"
#include "linux_install/base/command_runner.h"
#include "linux_install/base/errors.h"
#include "linux_install/base/setup_log.h"
#include "payload/helper_library.h"
#include "resources/catalogue_errors.h"

namespace {

struct DistributionTable {
  std::vector<Distribution> entries;  // in the order tags first appear
  const Distribution* detected = nullptr;
  bool read = false;
  std::string root;                      // test hook: prefix of system paths
  std::optional<std::string> release;    // test hook: replaces uname()
  std::string glibc;                     // remembered glibc version
};

DistributionTable& table() {
  static DistributionTable t;
  return t;
}

std::string system_path(const char* path) { return table().root + path; }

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

Distribution& entry_for(const std::string& tag) {
  DistributionTable& t = table();
  for (Distribution& d : t.entries) {
    if (strcasecmp(d.name.c_str(), tag.c_str()) == 0) {
      log_message(2, "Detected %s: 0x%04x\n", d.name.c_str(), static_cast<unsigned>(d.flags));
      return d;
    }
  }
  t.entries.emplace_back();
  t.entries.back().name = tag;
  return t.entries.back();
}

void apply_line(const char* line) {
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

void read_table_file(const char* path) {
  Common::unique_file f(std::fopen(path, "re"));
  if (!f) return;
  char line[4096];
  while (std::fgets(line, sizeof line, f.get())) apply_line(line);
}

// The table is copied out of the payload into a private directory: a fixed
// name under /tmp could be planted beforehand by another user.
void read_table() {
  DistributionTable& t = table();
  if (t.read) return;
  t.read = true;
  char directory[] = "/tmp/def_config.XXXXXX";
  if (!mkdtemp(directory)) {
    int err = errno;
    FatalError e;
    format_catalogue_error(e, 616, "/tmp/def_config.XXXXXX", std::strerror(err));
    throw e;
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

// First line, then second line, of the marker file (at most 127 characters
// each) must hold the text.
bool marker_matches(const Distribution& d) {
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
      found = std::strstr(line, d.substr.c_str()) != nullptr;
    }
  }
  return found;
}

}  // namespace

const Distribution* detected_distribution() {
  DistributionTable& t = table();
  read_table();
  if (t.detected) return t.detected;
  for (const Distribution& d : t.entries) {
    if (!d.has_file || marker_matches(d)) {
      t.detected = &d;
      log_message(3, "%s system detected, flags = %d", d.name.c_str(), d.flags);
      break;
    }
  }
  return t.detected;
}

const char* distribution_name() {
  const Distribution* d = detected_distribution();
  return d ? d->name.c_str() : nullptr;
}

bool distribution_flag(int flag) {
  const Distribution* d = detected_distribution();
  return d && (d->flags & flag) != 0;
}

bool kernel_release(std::string& release) {
  if (table().release) {
    release = *table().release;
    return true;
  }
  struct utsname u;
  if (uname(&u) != 0) return false;
  release = u.release;
  return true;
}

void check_kernel_version() {
  std::string release;
  if (!kernel_release(release)) return;
  int major = 0, minor = 0, patch = 0;
  if (std::sscanf(release.c_str(), "%i.%i.%i", &major, &minor, &patch) < 3) return;
  // In 64 bits: a hostile release such as 99999999.1.1 must not overflow.
  long long value = static_cast<long long>(major) * 65536 + static_cast<long long>(minor) * 256 + patch;
  if (value >= 0x20412) return;
  FatalError e;
  format_catalogue_error(e, 1918, release.c_str());
  throw e;
}

std::string glibc_version() {
  std::string link = system_path("/lib/libc.so.6");
  char target[257];
  ssize_t n = readlink(link.c_str(), target, 256);
  std::string result;
  if (n >= 0) {
    std::string t(target, static_cast<size_t>(n));
    if (t.size() > 5 && t.compare(t.size() - 3, 3, ".so") == 0 && t.compare(0, 5, "libc-") == 0)
      result = t.substr(5, t.size() - 8);
  } else {
    std::string rpm = system_path("/bin/rpm");
    if (access(rpm.c_str(), X_OK) != 0) return {};
    CommandOutput out(open_command_output("/bin/rpm -qf /lib/libc.so.6 2> /dev/null"));
    if (!out) return {};
    char line[256];
    bool got = std::fgets(line, sizeof line, out.get()) != nullptr;
    if (close_command_output(out.release()) != 0 || !got) return {};
    // The answer is "glibc-" followed by the version; a shorter line has none.
    size_t length = std::strlen(line);
    if (length <= 6) return {};
    result = line + 6;
  }
  if (!result.empty()) log_message(2, "glibc version is: %s\n", result.c_str());
  return result;
}

const std::string& remembered_glibc_version() {
  DistributionTable& t = table();
  if (t.glibc.empty()) t.glibc = glibc_version();
  return t.glibc;
}

void set_system_root_for_tests(const std::string& root) { table().root = root; }

void set_kernel_release_for_tests(const char* release) {
  if (release)
    table().release = release;
  else
    table().release.reset();
}

void reset_distribution_for_tests() {
  DistributionTable& t = table();
  t.entries.clear();
  t.detected = nullptr;
  t.read = false;
  t.glibc.clear();
}

void load_distribution_table_for_tests(const char* path) {
  reset_distribution_for_tests();
  table().read = true;
  read_table_file(path);
}
