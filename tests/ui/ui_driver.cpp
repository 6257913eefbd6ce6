// Shows one screen of the text UI on demand, for the terminal tests: starts
// the screen as the setup program does, runs the named dialog, stops the
// screen and writes the dialog's result to the result file.
//
//   ui_driver HELPER CATALOGUE RESULT_FILE SCENARIO
//
// Scenarios that only display something (progress windows, the title line)
// wait for one key before they stop.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "payload/helper_library.h"

#include "base/reports.h"
#include "resources/catalogue.h"
#include "resources/resource_access.h"
#include "ui/component_page.h"
#include "ui/dialogs.h"
#include "ui/progress.h"

// Under the leak checker: newt 0.52 loses a few small blocks of its own
// while a form runs (redrawing a scrolled text box's bar). What a dialog
// creates is made outside newtFormRun and stays checked.
// newt is built without frame pointers, so only the slow unwinder sees
// newtFormRun on such a stack.
extern "C" const char* __lsan_default_suppressions() { return "leak:newtFormRun\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// The tty is in raw mode while the screen runs: one byte is one key press
// (or the start of one).
void wait_for_key() {
  char key;
  while (read(0, &key, 1) < 0) {
  }
}

std::string numbered_lines(const char* prefix, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::string(prefix) + " " + std::to_string(i) + "\n";
  return text;
}

int run_scenario(const std::string& scenario, std::string& detail) {
  if (scenario == "welcome")
    return ask_question(message_text(Msg::kWelcomeTitle), message_text(Msg::kWelcomeText), 1, 0);
  if (scenario == "licence") {
    std::string text = "END USER LICENSE AGREEMENT\n\n" + numbered_lines("Licence clause", 40);
    return ask_licence(message_text(Msg::kLicenceTitle), text.c_str());
  }
  if (scenario == "product_licence") {
    // The product's licence, converted for the terminal as the setup
    // program converts it.
    std::ifstream in(VX_SOURCE_DIR "/product/data/license.txt", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::optional<std::string> text = licence_text_from_bytes(bytes.str());
    if (!text) {
      detail = "licence not converted";
      return -1;
    }
    return ask_licence(message_text(Msg::kLicenceTitle), text->c_str());
  }
  if (scenario == "replace") return ask_replace_previous();
  if (scenario == "delete")
    return ask_question(message_text(Msg::kUninstallTitle), message_text(Msg::kDeleteSafePartitionQuestion), 0, 1);
  if (scenario == "components" || scenario == "components7") {
    std::vector<ComponentChoice> choices = {
        {u"Norvane Harbor Agent", u"The agent that performs the backups of this machine.", true},
        {u"Norvane Management Console", u"The console for managing the agents.", true},
        {u"Norvane Command Line Tool", u"Backs up 100% of the disks; %s and %n are shown as they are.", true},
        {u"Norvane Documentation", u"Guides and manual pages.", false},
    };
    if (scenario == "components7") {
      for (int i = 5; i <= 7; ++i) {
        choices.push_back({u"Extra component " + std::u16string(1, static_cast<char16_t>(u'0' + i)), u"extra", false});
      }
    }
    std::optional<std::vector<size_t>> chosen = run_component_choice(choices);
    if (!chosen) return 1;
    for (size_t i : *chosen) detail += std::to_string(i) + " ";
    return 0;
  }
  if (scenario == "progress") {
    PackageProgress progress;
    // As the install run does: the fitted title is a copy of its own.
    std::string title = fitted_message_text(Msg::kPackageProgressTitle, -2);
    open_package_progress(&progress, title.c_str(), 100u * 1000 * 1000);
    start_item(&progress, 10u * 1000 * 1000, "norvane-agent-10.0-11345", "Backup agent");
    update_item(&progress, 100, 100);
    start_item(&progress, 30u * 1000 * 1000, "norvane-console-10.0-11345", "Management console");
    update_item(&progress, 100, 100);
    start_item(&progress, 60u * 1000 * 1000, "norvane-tools-10.0-11345", "Command line tools for the agent");
    update_item(&progress, 42, 100);
    wait_for_key();
    close_package_progress(&progress);
    return static_cast<int>(progress.last_total_percent);
  }
  if (scenario == "build") {
    BuildProgress* build = open_build_progress(message_text(Msg::kModuleBuildTitle));
    set_build_percent(build, 37);
    set_build_percent(build, 20);  // never moves back
    wait_for_key();
    close_build_progress(build);
    return 0;
  }
  if (scenario == "summary") {
    // The module build failed; a packet filter was found once the agent ran.
    show_summary(SummaryProblems{{Msg::kSummaryModuleNotBuilt}, {Msg::kSummaryFirewallWarning}});
    return 0;
  }
  if (scenario == "report") {
    FILE* report = tmpfile();
    if (report == nullptr) return -1;
    std::string text = "  Report line 1\n\n\tReport line 2\n" + numbered_lines("Problem", 18);
    std::fputs(text.c_str(), report);
    show_transaction_report(report);
    std::fclose(report);
    return 0;
  }
  if (scenario == "error") {
    show_error("Failed to create temporary file %s: %s", "/tmp/vxsetup.XXXXXX", "No space left on device");
    return 0;
  }
  if (scenario == "status") {
    show_status(50, 5, "%s", message_text(Msg::kInitializing));
    wait_for_key();
    close_status();
    return 0;
  }
  if (scenario == "message") {
    show_message(message_text(Msg::kLvmModuleWarning), message_text(Msg::kOkButton));
    return 0;
  }
  if (scenario == "conflict") return ask_dependency_conflict("norvane-agent requires libfoo.so.1\n", false);
  if (scenario == "title") {
    wait_for_key();
    return 0;
  }
  detail = "unknown scenario";
  return -1;
}

}  // namespace

std::string catalogue_path;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HELPER CATALOGUE RESULT_FILE SCENARIO\n", argv[0]);
    return 2;
  }
  bind_helper_library(argv[1]);
  // The catalogue is named by its path in the build tree, which may lie
  // under /tmp, where the program's own lookup rightly refuses loose files.
  catalogue_path = argv[2];
  catalogue_resource_opener = [](const char*) { return open_file_stream(catalogue_path); };
  if (!load_display_catalogue("vxsetup_linux.msg")) {
    std::fprintf(stderr, "cannot load the catalogue %s\n", argv[2]);
    return 2;
  }
  try {
    screen_start();
  } catch (const ExitError& refused) {
    // The terminal is too small: screen_start said so on standard error.
    return refused.status;
  }
  std::string detail;
  int result = run_scenario(argv[4], detail);
  screen_stop();
  FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) return 2;
  std::fprintf(out, "result=%d\n%s\n", result, detail.c_str());
  std::fclose(out);
  return 0;
}
