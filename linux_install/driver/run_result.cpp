#include "linux_install/driver/run_result.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "common/atomic_file.h"
#include "common/trusted_path.h"
#include "common/ustring.h"
#include "base/setup_log.h"
#include "linux_install/driver/installer.h"
#include "payload/payload.h"
#include "resources/catalogue.h"
#include "ui/dialogs.h"

namespace {

using Json = nlohmann::ordered_json;

// A catalogue text as one entry: the English form without its last line end.
std::string english_entry(Msg message) {
  const char* text = english_text(message);
  std::string entry = text ? text : "";
  while (!entry.empty() && entry.back() == '\n') entry.pop_back();
  return entry;
}

// The ids the run worked with: those asked for on the command line by an
// unattended installation (also when one of them is unknown, which is what
// a caller wants to see), else those of the session's transaction (chosen
// on the component page, or recorded by the installation being removed).
Json component_ids(const SetupState& state, const Installer* installer, bool uninstall) {
  std::vector<std::string> ids;
  if (!uninstall && state.options.unattended && !state.options.component_ids.empty()) {
    ids = state.options.component_ids;
  } else if (installer) {
    for (const RecordedComponent& component : installer->session().transaction->components)
      ids.push_back(Common::to_utf8(component.id));
  }
  Json list = Json::array();
  std::set<std::string> seen;
  for (const std::string& id : ids)
    if (seen.insert(id).second) list.push_back(id);
  return list;
}

// The packages the run's method installed or erased (each once).
Json done_packages(const Installer* installer) {
  Json list = Json::array();
  if (!installer || !installer->session().transaction) return list;
  std::set<std::string> seen;
  for (const Package* package : installer->session().transaction->packages) {
    if (!package->done) continue;
    std::string name = Common::to_utf8(package->full_name());
    if (seen.insert(name).second) list.push_back(name);
  }
  return list;
}

}  // namespace

std::string result_document(const RunReport& report, const SetupState& state, const Installer* installer) {
  if (installer && !installer->session().transaction) installer = nullptr;
  bool uninstall = installer ? installer->uninstall_mode() : (state.options.uninstall || !state.from_payload);

  Json document;
  std::string product = resource_text("product_name");
  if (product.empty() && installer) product = Common::to_utf8(installer->product_info(PI_PRODUCT));
  document["product"] = product;
  document["version"] = std::to_string(SetupState::version_major) + "." + std::to_string(SetupState::version_minor) +
                        "." + std::to_string(SetupState::version_build);
  document["mode"] = uninstall ? "uninstall" : "install";
  document["components"] = component_ids(state, installer, uninstall);
  document["installed_packages"] = uninstall ? Json::array() : done_packages(installer);
  document["removed_packages"] = uninstall ? done_packages(installer) : Json::array();
  document["exit_status"] = report.exit_status;

  Json problems = Json::array();
  if (report.install_finished) {
    const InstallOutcome& outcome = state.outcome;
    document["install_result"] = {
        {"agent_started", outcome.steps.has(InstallStep::agent_started)},
        {"module_built", outcome.steps.has(InstallStep::module_built)},
        {"module_loaded", outcome.steps.has(InstallStep::module_loaded)},
        {"firewall_detected", outcome.firewall_detected != 0},
        {"mms_restart_failed", outcome.mms_restart_failed != 0},
    };
    SummaryProblems summary = summary_problems(outcome);
    for (Msg message : summary.failed_steps) problems.push_back(english_entry(message));
    for (Msg message : summary.warnings) problems.push_back(english_entry(message));
  } else {
    document["install_result"] = nullptr;
  }
  document["problems"] = std::move(problems);

  if (report.exit_status != 0) {
    // Every failure has its words; one that reached here without any still
    // says where to look.
    document["error"] = report.failure.empty()
                            ? "The run failed; the log " + std::string(kSetupLogPath) + " tells why."
                            : report.failure;
  } else {
    document["error"] = nullptr;
  }
  if (setup_log().file)
    document["log"] = kSetupLogPath;
  else
    document["log"] = nullptr;
  // Texts from files and system messages may hold bytes that are not UTF-8:
  // they are replaced (U+FFFD) rather than make the document unreadable.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Common::Error write_result_file(const std::string& path, const std::string& document) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return Common::Error(Common::FE_INVALID_ARGUMENT, Common::from_utf8(path + " names no file"));
  if (directory[0] != '/') {
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) return Common::Error::from_errno(errno, Common::FE_INVALID_ARGUMENT);
    directory = std::string(here) + "/" + directory;
  }
  // The directory is reached without another user's links on the way, and
  // held open: the file goes where the walk arrived, through the
  // descriptor's own name.
  std::string problem;
  Common::unique_fd held = Common::open_directory_by_trusted_links(directory, problem);
  if (!held) return Common::Error(Common::FE_INVALID_ARGUMENT, Common::from_utf8(problem));
  return Common::write_file_atomically("/proc/self/fd/" + std::to_string(held.get()) + "/" + name, document, 0644);
}

const char* find_result_file_argument(int argc, char** argv) {
  static constexpr char kOption[] = "--result-file";
  constexpr size_t kLength = sizeof kOption - 1;
  const char* found = nullptr;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "--") == 0) break;
    if (std::strncmp(word, kOption, kLength) != 0) continue;
    // The parser keeps the last of an option given twice; so does this.
    if (word[kLength] == '=')
      found = word + kLength + 1;
    else if (word[kLength] == '\0' && i + 1 < argc && argv[i + 1])
      found = argv[++i];
  }
  return found;
}
