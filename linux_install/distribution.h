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
// The glibc version, or empty when it cannot be found.
std::string glibc_version();
