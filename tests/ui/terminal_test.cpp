// The screens as a user sees them: the ui_driver runs inside a detached tmux
// session of a fixed size; keys go in with send-keys and the screen comes
// back with capture-pane. Every wait polls the pane until the expected text
// appears, so a slow machine only makes the tests slower.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;

const char* const kDriver = VX_UI_DRIVER;
const char* const kHelper = VX_BINARY_DIR "/helper/libvxsetup_helper.so";
const char* const kCatalogue = VX_BINARY_DIR "/product/vxsetup_linux.msg";
constexpr auto kTimeout = std::chrono::seconds(15);

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Output of a shell command (its standard output only).
std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// One tmux server of its own per test (its own socket), so that the tests
// neither see nor disturb any other tmux on the machine.
class Terminal {
 public:
  Terminal(int columns, int rows, const std::string& scenario, const std::string& lang) {
    char pattern[] = "/tmp/vxui-tmux.XXXXXX";
    const char* made = mkdtemp(pattern);
    directory_ = made != nullptr ? made : "";
    socket_ = directory_ + "/socket";
    result_file_ = directory_ + "/result";
    std::string program = "env -u LC_ALL -u LC_CTYPE -u LANGUAGE TERM=screen LANG=" + shell_quoted(lang) + " HOME=" +
                          shell_quoted(directory_) + " " + shell_quoted(kDriver) + " " + shell_quoted(kHelper) + " " +
                          shell_quoted(kCatalogue) + " " + shell_quoted(result_file_) + " " + shell_quoted(scenario) + " 2>" +
                          shell_quoted(directory_ + "/stderr") + "; echo driver-exited:$?; sleep 60";
    tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " + shell_quoted(program));
  }
  ~Terminal() {
    tmux("kill-server");
    std::system(("rm -rf " + shell_quoted(directory_)).c_str());
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::string screen() { return tmux("capture-pane -p"); }

  // Polls the pane until `text` shows; returns the last screen either way.
  std::string wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    std::string shown;
    for (;;) {
      shown = screen();
      if (shown.find(text) != std::string::npos || std::chrono::steady_clock::now() > deadline) return shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Polls until `text` has gone from the pane.
  std::string wait_gone(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    std::string shown;
    for (;;) {
      shown = screen();
      if (shown.find(text) == std::string::npos || std::chrono::steady_clock::now() > deadline) return shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void keys(const std::string& names) { tmux("send-keys " + names); }

  // The driver's result line, once it has ended. The driver must have ended
  // normally, without a sanitizer's report.
  std::string result() {
    std::string screen = wait_for("driver-exited:");
    EXPECT_THAT(screen, HasSubstr("driver-exited:0")) << screen << errors();
    EXPECT_THAT(errors(), Not(HasSubstr("Sanitizer")));
    EXPECT_THAT(errors(), Not(HasSubstr("runtime error")));
    std::ifstream in(result_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string errors() {
    std::ifstream in(directory_ + "/stderr");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string tmux(const std::string& arguments) {
    // tmux itself needs a UTF-8 locale to keep the program's UTF-8 cells.
    return command_output("env LC_ALL=C.UTF-8 tmux -u -S " + shell_quoted(socket_) + " " + arguments + " 2>/dev/null");
  }

  std::string directory_;
  std::string socket_;
  std::string result_file_;
};

constexpr const char* kUtf8 = "en_US.UTF-8";

// The terminal tests need tmux (scripts/bootstrap installs it).
class TerminalScreen : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  }
};
constexpr const char* kHelpLine = "<Tab>/<Alt-Tab> between elements";

std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> lines;
  std::stringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(TerminalScreen, TitleAndHelpLine) {
  Terminal terminal(80, 25, "title", kUtf8);
  std::string screen = terminal.wait_for(kHelpLine);
  std::vector<std::string> lines = lines_of(screen);
  ASSERT_GE(lines.size(), 25u) << screen;
  EXPECT_EQ(lines[0].rfind("Norvane Harbor Suite 10 Setup - ", 0), 0u) << screen;
  EXPECT_THAT(lines[0], Not(HasSubstr("...")));
  EXPECT_EQ(lines[24].rfind("  <Tab>/<Alt-Tab> between elements   |  <Space> selects   |  <F12> next screen", 0),
            0u)
      << screen;
  terminal.keys("Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=0")) << terminal.errors();
}

TEST_F(TerminalScreen, TitleEndsInDotsOnANarrowTerminal) {
  Terminal terminal(40, 25, "title", kUtf8);
  std::string screen = terminal.wait_for(std::string(kHelpLine).substr(0, 20));
  std::vector<std::string> lines = lines_of(screen);
  ASSERT_FALSE(lines.empty()) << screen;
  std::string title = lines[0];
  while (!title.empty() && title.back() == ' ') title.pop_back();
  EXPECT_EQ(title.rfind("Norvane Harbor Suite", 0), 0u) << screen;
  EXPECT_THAT(title, testing::EndsWith("...")) << screen;
  EXPECT_LE(title.size(), 40u);
  terminal.keys("Enter");
  terminal.result();
}

TEST_F(TerminalScreen, WelcomeContinuesOnF12) {
  Terminal terminal(80, 25, "welcome", kUtf8);
  std::string screen = terminal.wait_for("Welcome to Norvane Harbor Suite 10 Setup!");
  EXPECT_THAT(screen, HasSubstr("Welcome"));
  EXPECT_THAT(screen, HasSubstr("Next >"));
  EXPECT_THAT(screen, HasSubstr("Cancel"));
  // Line drawing comes out as box characters, not as letters or escapes.
  EXPECT_THAT(screen, HasSubstr("│"));
  EXPECT_THAT(screen, HasSubstr("─"));
  terminal.keys("F12");
  EXPECT_THAT(terminal.result(), HasSubstr("result=1"));
}

TEST_F(TerminalScreen, WelcomeCancelled) {
  Terminal terminal(80, 25, "welcome", kUtf8);
  terminal.wait_for("Cancel");
  terminal.keys("Tab Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

TEST_F(TerminalScreen, LicenceDeclinedByF12) {
  Terminal terminal(80, 25, "licence", kUtf8);
  std::string screen = terminal.wait_for("Licence clause 1");
  EXPECT_THAT(screen, HasSubstr("License Agreement"));
  EXPECT_THAT(screen, Not(HasSubstr("Licence clause 30")));  // 15 rows, scrolling
  terminal.keys("F12");
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

TEST_F(TerminalScreen, LicenceDeclinedByEnterOnFocusedCancel) {
  Terminal terminal(80, 25, "licence", kUtf8);
  terminal.wait_for("Licence clause 1");
  terminal.keys("Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

TEST_F(TerminalScreen, LicenceAcceptedByNext) {
  Terminal terminal(80, 25, "licence", kUtf8);
  terminal.wait_for("Licence clause 1");
  // From "Cancel" back to "Next >".
  terminal.keys("BTab Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=1"));
}

TEST_F(TerminalScreen, OlderVersionProceedsWithTheBoxTicked) {
  Terminal terminal(80, 25, "replace", kUtf8);
  std::string screen = terminal.wait_for("Proceed with installation");
  EXPECT_THAT(screen, HasSubstr("The previous version of the product is already installed."));
  EXPECT_THAT(screen, HasSubstr("[*]"));
  terminal.keys("Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=1"));
}

TEST_F(TerminalScreen, OlderVersionUntickedBoxStops) {
  Terminal terminal(80, 25, "replace", kUtf8);
  terminal.wait_for("Proceed with installation");
  // The focus starts on "Next >"; the check box comes first in the form.
  terminal.keys("BTab Space");
  EXPECT_THAT(terminal.wait_for("[ ]"), HasSubstr("[ ]"));
  terminal.keys("Tab Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

TEST_F(TerminalScreen, DeleteQuestionKeepsThePartitionOnEnter) {
  Terminal terminal(80, 25, "delete", kUtf8);
  std::string screen = terminal.wait_for("Norvane Safe Partition is detected.");
  EXPECT_THAT(screen, HasSubstr("Uninstall"));
  EXPECT_THAT(screen, HasSubstr("⎂Delete"));
  EXPECT_THAT(screen, HasSubstr("Do ⎂not delete"));
  EXPECT_THAT(screen, Not(HasSubstr("&")));
  terminal.keys("Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

TEST_F(TerminalScreen, DeleteQuestionDeletesWhenAsked) {
  Terminal terminal(80, 25, "delete", kUtf8);
  terminal.wait_for("Do ⎂not delete");
  terminal.keys("BTab Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=1"));
}

TEST_F(TerminalScreen, ComponentPageChoosesTheTickedSets) {
  Terminal terminal(80, 25, "components", kUtf8);
  std::string screen = terminal.wait_for("Norvane Documentation");
  EXPECT_THAT(screen, HasSubstr("Component selection"));
  EXPECT_THAT(screen, HasSubstr("Press F1 to see a detailed description"));
  EXPECT_THAT(screen, HasSubstr("[*] Norvane Harbor Agent"));
  EXPECT_THAT(screen, HasSubstr("[*] Norvane Management Console"));
  EXPECT_THAT(screen, HasSubstr("[*] Norvane Command Line Tool"));
  EXPECT_THAT(screen, HasSubstr("[ ] Norvane Documentation"));
  // Tick the fourth, untick the first, then "Next >".
  terminal.keys("Space Down Down Down Space");
  terminal.wait_for("[*] Norvane Documentation");
  terminal.keys("Tab Enter");
  std::string result = terminal.result();
  EXPECT_THAT(result, HasSubstr("result=0"));
  EXPECT_THAT(result, HasSubstr("\n1 2 3 \n"));
}

TEST_F(TerminalScreen, ComponentPageShowsDescriptionOnF1) {
  Terminal terminal(80, 25, "components", kUtf8);
  terminal.wait_for("Norvane Documentation");
  terminal.keys("Down Down F1");
  std::string screen = terminal.wait_for("Backs up 100% of the disks");
  // The description is shown as it is, "%" and all, under the set's name.
  EXPECT_THAT(screen, HasSubstr("Backs up 100% of the disks; %s"));
  EXPECT_THAT(screen, HasSubstr("and %n are shown as they are."));
  EXPECT_THAT(screen, HasSubstr("Norvane Command Line Tool"));
  EXPECT_THAT(screen, HasSubstr("OK"));
  terminal.keys("Enter");
  terminal.wait_gone("Backs up 100%");
  // Back on the page with the same selection.
  terminal.keys("Tab Enter");
  std::string result = terminal.result();
  EXPECT_THAT(result, HasSubstr("result=0"));
  EXPECT_THAT(result, HasSubstr("\n0 1 2 \n"));
}

TEST_F(TerminalScreen, ComponentPageRefusesAnEmptySelection) {
  Terminal terminal(80, 25, "components", kUtf8);
  terminal.wait_for("Norvane Documentation");
  terminal.keys("Space Down Space Down Space");
  terminal.wait_for("[ ] Norvane Command Line Tool");
  terminal.keys("Tab Enter");
  std::string screen = terminal.wait_for("Please select the components");
  EXPECT_THAT(screen, HasSubstr("Please select the components"));
  EXPECT_THAT(screen, HasSubstr("from the list."));
  terminal.keys("Enter");
  screen = terminal.wait_gone("Please select the components");
  // The boxes stay as they were.
  EXPECT_THAT(screen, HasSubstr("[ ] Norvane Harbor Agent"));
  EXPECT_THAT(screen, HasSubstr("[ ] Norvane Command Line Tool"));
  // The focus is back on "Next >"; "Cancel" ends the page.
  terminal.keys("Tab Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=1"));
}

TEST_F(TerminalScreen, ComponentPageShowsFiveAtATimeAndScrolls) {
  Terminal terminal(80, 25, "components7", kUtf8);
  std::string screen = terminal.wait_for("Extra component 5");
  EXPECT_THAT(screen, Not(HasSubstr("Extra component 6")));
  terminal.keys("Down Down Down Down Down Down");
  screen = terminal.wait_for("Extra component 7");
  EXPECT_THAT(screen, Not(HasSubstr("Norvane Harbor Agent")));
  terminal.keys("Tab Tab Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=1"));
}

TEST_F(TerminalScreen, PackageProgressMidRun) {
  Terminal terminal(80, 25, "progress", kUtf8);
  std::string screen = terminal.wait_for("norvane-tools-10.0-11345");
  EXPECT_THAT(screen, HasSubstr("Installing Norvane Harbor Suite 10 Packages"));
  EXPECT_THAT(screen, HasSubstr("Name:"));
  EXPECT_THAT(screen, HasSubstr("60000000"));
  EXPECT_THAT(screen, HasSubstr("Command line tools for the agent"));
  EXPECT_THAT(screen, HasSubstr("Package progress"));
  EXPECT_THAT(screen, HasSubstr("Overall progress"));
  EXPECT_THAT(screen, HasSubstr(" 42%"));
  // 10 + 30 MB done and 42% of 60 MB: 65% of the run.
  EXPECT_THAT(screen, HasSubstr(" 65%"));
  terminal.keys("Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=65"));
}

TEST_F(TerminalScreen, BuildProgressNeverMovesBack) {
  Terminal terminal(80, 25, "build", kUtf8);
  std::string screen = terminal.wait_for("Progress status");
  EXPECT_THAT(screen, HasSubstr("Compiling kernel module"));
  EXPECT_THAT(screen, HasSubstr("FrzDrv kernel module building has been started."));
  EXPECT_THAT(screen, HasSubstr(" 37%"));
  EXPECT_THAT(screen, Not(HasSubstr(" 20%")));
  terminal.keys("Enter");
  terminal.result();
}

TEST_F(TerminalScreen, SummaryListsTheProblems) {
  Terminal terminal(80, 25, "summary", kUtf8);
  std::string screen = terminal.wait_for("Installation Completed");
  screen = terminal.wait_for("- failed to build FrzDrv kernel module.");
  EXPECT_THAT(screen, HasSubstr("The following problems occurred:"));
  EXPECT_THAT(screen, Not(HasSubstr("failed to load")));
  EXPECT_THAT(screen, HasSubstr("Warning: a firewall was detected on your system."));
  EXPECT_THAT(screen, HasSubstr("Exit"));
  terminal.keys("Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

TEST_F(TerminalScreen, LongReportScrollsInSixLines) {
  Terminal terminal(80, 25, "report", kUtf8);
  std::string screen = terminal.wait_for("Report line 1");
  EXPECT_THAT(screen, HasSubstr("Error"));
  EXPECT_THAT(screen, HasSubstr("Report line 2"));  // leading tab dropped, blank line folded
  EXPECT_THAT(screen, HasSubstr("Problem 4"));
  EXPECT_THAT(screen, Not(HasSubstr("Problem 5")));  // six lines visible
  // To the text box, then down through it.
  terminal.keys("Tab Down Down Down Down Down Down Down Down");
  screen = terminal.wait_for("Problem 10");
  EXPECT_THAT(screen, HasSubstr("Problem 10"));
  EXPECT_THAT(screen, Not(HasSubstr("Report line 1")));
  terminal.keys("Tab Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

TEST_F(TerminalScreen, ErrorDialogAndStatusWindow) {
  {
    Terminal terminal(80, 25, "error", kUtf8);
    std::string screen = terminal.wait_for("space left on device");
    EXPECT_THAT(screen, HasSubstr("Error"));
    EXPECT_THAT(screen, HasSubstr("Failed to create temporary file /tmp/vxsetup.XXXXXX"));
    EXPECT_THAT(screen, HasSubstr("Exit"));
    terminal.keys("Enter");
    terminal.result();
  }
  {
    Terminal terminal(80, 25, "status", kUtf8);
    std::string screen = terminal.wait_for("Initializing...");
    EXPECT_THAT(screen, HasSubstr("Initializing..."));
    terminal.keys("Enter");
    terminal.result();
  }
}

TEST_F(TerminalScreen, ConflictLabelsUnderUtf8) {
  Terminal terminal(80, 25, "conflict", kUtf8);
  std::string screen = terminal.wait_for("Dependency conflict");
  screen = terminal.wait_for("⎂Yes");
  EXPECT_THAT(screen, HasSubstr("⎂Yes"));
  EXPECT_THAT(screen, HasSubstr("⎂No"));
  EXPECT_THAT(screen, HasSubstr("norvane-agent requires libfoo.so.1"));
  EXPECT_THAT(screen, HasSubstr("Do you want to continue?"));
  terminal.keys("Tab Enter");  // "No": the run stops
  EXPECT_THAT(terminal.result(), HasSubstr("result=1"));
}

TEST_F(TerminalScreen, ConflictLabelsEmptyUnderAn8BitLocale) {
  // The labels cannot be written in ISO-8859-1: the catalogue's fallback
  // leaves them empty; the rest of the dialog is there.
  Terminal terminal(80, 25, "conflict", "en_US.ISO-8859-1");
  std::string screen = terminal.wait_for("Do you want to continue?");
  EXPECT_THAT(screen, HasSubstr("Dependency conflict"));
  EXPECT_THAT(screen, Not(HasSubstr("Yes")));
  terminal.keys("Enter");  // the focused first button: go on
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

}  // namespace
