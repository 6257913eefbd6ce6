// SetupState: the record of one run. The run owns it (linux_install/driver/
// run.cpp) and hands it, or the part a step needs, to what uses it; nothing
// below the driver knows it.
#pragma once

#include <string>

#include "common/handles.h"
#include "linux_install/driver/options.h"
#include "linux_install/system/install_result.h"

struct SetupState {
  static constexpr int version_major = 10;
  static constexpr int version_minor = 0;
  static constexpr int version_build = 11345;

  std::string program_name;         // base name of argv[0]
  std::string program_path;         // the running program's file (for messages only)
  // The running program itself, opened once at start-up: what is copied as
  // the uninstaller, whatever the name it was started by names meanwhile.
  Common::unique_fd program_image;
  std::string helper_library_path;  // the helper library the lazy binder opens
  bool from_payload = false;        // the probe found "install.xml": the setup program, not an installed copy

  Options options;      // the command line
  bool no_rpm = false;  // --norpm, or a distribution flagged LV_FORCE_CPIO

  // What the installation's last steps achieved; the summary and the result
  // file read it once the install run got to its end.
  InstallOutcome outcome;
};
