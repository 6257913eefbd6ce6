// Distribution and environment detection from the payload's "def_config".
#pragma once

#include <string>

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

const Distribution* detected_distribution();
const char* distribution_name();
bool distribution_flag(int flag);
void check_kernel_version();
// The glibc version ("2.36"): the running C library's own, else from a
// "/lib/libc.so.6" link to "libc-VERSION.so", else from the rpm package
// that owns "/lib/libc.so.6" (cut at the release); empty when none knows.
std::string glibc_version();
// glibc_version() remembered for the rest of the run once it is known (asked
// again while it is empty); the package conditions and dependencies use it.
const std::string& remembered_glibc_version();
// The release field of uname(); false when uname() fails.
[[nodiscard]] bool kernel_release(std::string& release);

// For tests. The os-release and marker files, "/lib/libc.so.6" and
// "/bin/rpm" are looked up below `root` ("" is the real root); a non-null
// release replaces uname().
void set_system_root_for_tests(const std::string& root);
void set_kernel_release_for_tests(const char* release);
// A non-null version replaces the running C library's answer ("": it gives
// none, so the files are asked); null: the real answer again.
void set_running_libc_version_for_tests(const char* version);
// Forgets the table, the detected entry and the remembered glibc version.
void reset_distribution_for_tests();
// Reads a table file as the first query would, instead of the payload member.
void load_distribution_table_for_tests(const char* path);
