// Distribution and environment detection from the payload's "def_config".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "linux_install/system/system_versions.h"

enum : int {
  LV_MANUAL = 0x01,
  LV_BROKEN_AUTOINSTALL = 0x02,
  LV_VIRTUOZZO = 0x04,
  LV_FORCE_CPIO = 0x08,
  LV_CONFIG_FROM_BOOT = 0x10,
  LV_TUNE_CJK_TERMINAL = 0x20,
  // Tested by the RPM library method; no name of the table yields it, so the
  // test stays false on every distribution the table knows.
  LV_CHECK_32BIT_PAM = 0x40,
  LV_DKMS_NO_CLEAN_KERNEL = 0x80,
};

struct Distribution {
  std::string name;
  std::string file;
  std::string substr;
  bool has_file = false;
  bool has_substr = false;
  int flags = 0;
};

// What the run knows of the system it installs on: the distribution entry
// of the payload's "def_config" table, the running kernel's release and the
// C library's version. One object per run, owned by the run and handed to
// the steps that ask; each fact is found once, on first use, and kept.
class SystemFacts {
 public:
  // Where the facts come from; the defaults are the real system's. Tests
  // point them at a made-up root, release or library version.
  struct Sources {
    // Prefix of the os-release and marker files, "/lib/libc.so.6" and
    // "/bin/rpm" ("" is the real root).
    std::string root;
    // Replaces uname()'s release.
    std::optional<std::string> kernel_release;
    // Replaces the running C library's own answer ("": it gives none, so
    // the files are asked).
    std::optional<std::string> libc_version;
    // A table file read instead of the payload member "def_config".
    std::string table_file;
    // The kernel's list of loaded modules and its packet filter tables.
    std::string proc_modules = "/proc/modules";
    std::string ip_tables_names = "/proc/net/ip_tables_names";
    std::string ip6_tables_names = "/proc/net/ip6_tables_names";
  };

  SystemFacts() = default;
  explicit SystemFacts(Sources sources) : sources_(std::move(sources)) {}
  SystemFacts(const SystemFacts&) = delete;
  SystemFacts& operator=(const SystemFacts&) = delete;

  const Distribution* distribution();
  // The detected distribution's name, or null.
  const char* distribution_name();
  bool flag(int flag);
  // The release field of uname(), or nothing when uname() fails.
  std::optional<std::string> kernel_release() const;
  // The glibc version ("2.36"): the running C library's own, else from a
  // "/lib/libc.so.6" link to "libc-VERSION.so", else from the rpm package
  // that owns "/lib/libc.so.6" (cut at the release); empty when none knows.
  // Asked each time.
  std::string glibc_version() const;
  // glibc_version() kept for the rest of the run once it is known (asked
  // again while it is empty).
  const std::string& remembered_glibc_version();
  // What the description model's conditions compare: the kernel release
  // ("" when unknown) and the remembered glibc version.
  SystemVersions versions();
  // Ends the run (message 1918) on a kernel older than 2.4.18.
  void check_kernel_version() const;
  const Sources& sources() const { return sources_; }

 private:
  void read_table();
  void apply_line(const char* line);
  void read_table_file(const char* path);
  Distribution& entry_for(const std::string& tag);
  std::string system_path(const char* path) const { return sources_.root + path; }
  bool marker_matches(const Distribution& d) const;
  const Distribution* detect_by_os_release() const;
  std::string glibc_version_from_files() const;

  Sources sources_;
  std::vector<Distribution> entries_;  // in the order tags first appear
  const Distribution* detected_ = nullptr;
  bool read_ = false;
  std::string glibc_;
};
