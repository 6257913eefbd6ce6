// The command line, parsed by popt into a value the run keeps.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Options {
  bool show_version = false;     // --version
  bool unattended = false;       // --auto
  bool uninstall = false;        // --uninstall
  bool no_deps = false;          // --nodeps
  bool no_rpm = false;           // --norpm
  bool debug = false;            // --debug
  bool check_payload = false;    // --check: verify the payload, print the verdict and stop
  bool list_components = false;  // --list-components: print the components and stop
  // --id, split at its commas once: the ids in order, empty pieces left out.
  std::vector<std::string> component_ids;
  std::optional<std::string> result_file;  // --result-file: where the run's result goes (JSON)
};

// The ids of a --id comma list, in order, empty pieces left out.
std::vector<std::string> split_component_ids(const std::string& list);

// The options of the command line, or the end of the run: an unknown
// option, a missing argument or a stray word prints an error line (with
// `program_name`) on standard error and the usage on standard output, then
// raises ExitError(1).
[[nodiscard]] Options parse_options(int argc, char** argv, const std::string& program_name);
