#include "linux_install/system/services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "common/handles.h"
#include "base/command_runner.h"
#include "base/product_names.h"
#include "base/setup_log.h"
#include "linux_install/system/uninstaller_files.h"
#include "resources/catalogue.h"

namespace {

using product::kAgentScript;
using product::kProductTool;
constexpr const char* kMmsScript = product::kManagementServiceScript;

bool is_executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

[[nodiscard]] int run_script(const char* script, const char* action) {
  return run_shell_command(std::string(script) + " " + action + " > /dev/null 2>&1");
}

// Only a status script that exits with a nonzero code reports a service as
// not running; one ended by a signal (-1 here) counts as running.
bool status_failed(const char* script) { return run_script(script, "status") > 0; }

// One whole line of a command's output or a file, without its line end;
// false at the end.
bool read_line(FILE* stream, std::string& line) {
  Common::line_buffer buffer;
  size_t capacity = 0;
  ssize_t length = Common::get_line(stream, buffer, capacity);
  if (length < 0) return false;
  line.assign(buffer.get(), static_cast<size_t>(length));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return true;
}

}  // namespace

void stop_services() {
  // A service that does not stop does not stop the run either (its
  // package's own scripts stop it again when it is replaced or erased), but
  // the log says so: a daemon left running under changed files explains
  // what follows.
  for (const char* script : {kMmsScript, kAgentScript}) {
    if (!is_executable(script)) continue;
    int status = run_script(script, "stop");
    if (status != 0) log_warning("%s stop failed with status %d", script, status);
  }
}

InstallOutcome start_services(const SystemFacts& facts, std::chrono::milliseconds agent_start_wait) {
  InstallOutcome outcome;
  if (is_executable(kMmsScript)) {
    // Whether it runs is what the status check asks next.
    (void)run_script(kMmsScript, "start");
    if (status_failed(kMmsScript)) outcome.mms_restart_failed = 1;
  }
  if (is_executable(kAgentScript)) {
    // Whether it runs is what the status check asks below.
    (void)run_script(kAgentScript, "start");
    // The agent reports running only once its daemon is up.
    std::this_thread::sleep_for(agent_start_wait);
    if (status_failed(kAgentScript)) {
      outcome.steps.set(InstallStep::agent_started, false);
      log_text(0, english_text(Msg::kSummaryAgentNotStarted) ? english_text(Msg::kSummaryAgentNotStarted) : "");
    } else {
      outcome.firewall_detected = packet_filter_active(facts, false) || packet_filter_active(facts, true);
    }
  }
  return outcome;
}

bool packet_filter_active(const SystemFacts& facts, bool ipv6) {
  const SystemFacts::Sources& sources = facts.sources();
  Common::unique_file tables(std::fopen((ipv6 ? sources.ip6_tables_names : sources.ip_tables_names).c_str(), "re"));
  if (!tables) return false;
  std::string first;
  return read_line(tables.get(), first) && !first.empty();
}

bool safe_partition_present() {
  if (!is_executable(kProductTool)) return false;
  CommandOutput output(open_command_output(std::string(kProductTool) + " --list 2>/dev/null"));
  if (!output) return false;
  std::string line;
  while (read_line(output.get(), line)) {
    if (line.find(product::kSafePartitionName) != std::string::npos) return true;
  }
  return false;
}

void offer_safe_partition_deletion(SystemDialogs& dialogs) {
  if (!safe_partition_present()) return;
  if (!dialogs.ask_delete_safe_partition()) return;
  int status = run_shell_command(std::string(kProductTool) + " --nsp_delete > /dev/null 2>&1");
  dialogs.notify(message_text(status != 0 ? Msg::kSafePartitionKept : Msg::kSafePartitionDeleted));
}

std::string find_older_generation() {
  std::vector<std::string> products = installed_products();
  if (products.empty()) return {};
  std::string candidate = products.front() + "/uninstall";
  if (!is_executable(candidate)) return {};
  // The directory name comes from the file system: quoted for the shell.
  CommandOutput output(open_command_output(shell_quote(candidate) + " -v 2>/dev/null"));
  if (!output) return {};
  std::string line;
  if (!read_line(output.get(), line)) return {};
  std::string_view version(line);
  if (version.starts_with("9.5") || version.starts_with("9.7")) return candidate;
  return {};
}
