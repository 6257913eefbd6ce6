// SetupState: the one process-wide record of the run. Every subsystem reads
// it directly; only the writers named at each field change it.
#pragma once

#include <string>

struct SetupState {
  static constexpr int version_major = 10;
  static constexpr int version_minor = 0;
  static constexpr int version_build = 11345;

  std::string program_name;         // base name of argv[0]
  std::string program_path;         // absolute path of the running program
  std::string helper_library_path;  // the helper library the lazy binder opens

  int show_version = 0;  // --version
  int unattended = 0;    // --auto
  int uninstall = 0;     // --uninstall
  int no_deps = 0;       // --nodeps
  int no_rpm = 0;        // --norpm, or a distribution flagged LV_FORCE_CPIO
  int debug = 0;         // --debug
  int check_payload = 0;  // --check: verify the payload, print the verdict and stop
  int list_components = 0;  // --list-components: print the components and stop
  const char* component_ids = nullptr;  // --id (comma list)
  const char* result_file = nullptr;    // --result-file: where the run's result goes (JSON)

  int ui_active = 0;  // the full-screen text UI is running

  unsigned char firewall_detected = 0;
  unsigned char mms_restart_failed = 0;
  // bit 0 agent service started, bit 1 module built, bit 2 module loaded
  int install_result = 7;
};

SetupState& setup_state();
