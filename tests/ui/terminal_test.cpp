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
#include <optional>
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
    return wait_until([&](const std::string& shown) { return shown.find(text) != std::string::npos; });
  }
  // Polls until every one of `texts` shows. A text that also appears in the
  // title ("No" in "Norvane") is no reason to stop waiting for the others.
  std::string wait_for_all(const std::vector<std::string>& texts) {
    return wait_until([&](const std::string& shown) {
      for (const std::string& text : texts)
        if (shown.find(text) == std::string::npos) return false;
      return true;
    });
  }
  // Polls until `text` has gone from the pane.
  std::string wait_gone(const std::string& text) {
    return wait_until([&](const std::string& shown) { return shown.find(text) == std::string::npos; });
  }
  // Polls until `wanted` holds for the pane, then until two captures in a
  // row agree (for at most a second), so that a screen caught halfway through
  // a redraw is not judged.
  template <typename Wanted>
  std::string wait_until(Wanted wanted) {
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    std::optional<std::chrono::steady_clock::time_point> settle_deadline;
    std::string previous;
    std::string shown;
    for (;;) {
      shown = screen();
      auto now = std::chrono::steady_clock::now();
      if (wanted(shown)) {
        if (!settle_deadline) settle_deadline = now + std::chrono::seconds(1);
        if (shown == previous || now > *settle_deadline) return shown;
      }
      if (now > deadline) return shown;
      previous = shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void keys(const std::string& names) { tmux("send-keys " + names); }
  void resize(int columns, int rows) {
    tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }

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

// A question's whole text is reachable at every size: where it does not
// fit above the full-size buttons it gets the small ones (40 x 25), where it
// does not fit at all its box scrolls (40 x 15: Tab twice reaches the text
// from "Next >", Down scrolls it).
TEST_F(TerminalScreen, WelcomeTextIsWholeOrScrolls) {
  const std::string last = "pressing the 'Cancel' button.";
  {
    Terminal terminal(40, 25, "welcome", kUtf8);
    std::string screen = terminal.wait_for("Welcome to Norvane");
    EXPECT_THAT(screen, HasSubstr(last)) << screen;
    EXPECT_THAT(screen, HasSubstr("<Next >>")) << screen;
    terminal.keys("F12");
    EXPECT_THAT(terminal.result(), HasSubstr("result=1"));
  }
  Terminal terminal(40, 15, "welcome", kUtf8);
  std::string screen = terminal.wait_for("Welcome to Norvane");
  EXPECT_THAT(screen, Not(HasSubstr(last))) << screen;
  terminal.keys("Tab Tab");
  for (int i = 0; i < 12; ++i) terminal.keys("Down");
  screen = terminal.wait_for(last);
  EXPECT_THAT(screen, HasSubstr(last)) << screen;
  EXPECT_THAT(screen, Not(HasSubstr("Welcome to Norvane"))) << screen;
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

TEST_F(TerminalScreen, ConflictLabelsShowUnderAn8BitLocale) {
  // ISO-8859-1 has no U+2382: the labels go without the mark, never empty.
  Terminal terminal(80, 25, "conflict", "en_US.ISO-8859-1");
  std::string screen = terminal.wait_for("Do you want to continue?");
  EXPECT_THAT(screen, HasSubstr("Dependency conflict"));
  EXPECT_THAT(screen, HasSubstr(" Yes "));
  EXPECT_THAT(screen, HasSubstr(" No "));
  terminal.keys("Enter");  // the focused first button: go on
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

// ---------------------------------------------------------------- sizes

// Screen columns of a captured line (UTF-8: one per character; the box
// characters are one column wide).
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  for (size_t i = 0; i < line.size();) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    cells.push_back(line.substr(i, n));
    i += n;
  }
  return cells;
}

// The corners of a window's border as the pane shows them: box characters
// on a UTF-8 screen; on an 8-bit one the screen library draws the border
// with the terminal's alternate character set, which the pane keeps as the
// letters it was sent.
struct Corners {
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;
};
Corners corners_for(const std::string& lang) {
  if (lang.find("UTF-8") != std::string::npos) return {"┌", "┐", "└", "┘"};
  return {"l", "k", "m", "j"};
}

struct Frame {
  int top = -1, bottom = -1, left = -1, right = -1;  // rows and columns of the corners
};

// The outermost window's border: the first line that is a top border from
// corner to corner, and the first bottom border after it.
Frame frame_of(const std::vector<std::string>& lines, const Corners& c) {
  Frame f;
  for (int row = 1; row < static_cast<int>(lines.size()); ++row) {
    std::vector<std::string> cells = cells_of(lines[static_cast<size_t>(row)]);
    int first = -1, last = -1;
    for (int col = 0; col < static_cast<int>(cells.size()); ++col) {
      if (cells[static_cast<size_t>(col)] != " ") {
        if (first < 0) first = col;
        last = col;
      }
    }
    if (first < 0) continue;
    const std::string& a = cells[static_cast<size_t>(first)];
    const std::string& b = cells[static_cast<size_t>(last)];
    if (f.top < 0 && a == c.top_left && b == c.top_right) {
      f.top = row;
      f.left = first;
      f.right = last;
    } else if (f.top >= 0 && a == c.bottom_left && b == c.bottom_right && first == f.left && last == f.right) {
      f.bottom = row;
      return f;
    }
  }
  return f;
}

struct SizeCase {
  int columns;
  int rows;
  const char* lang;
};

std::string size_name(const testing::TestParamInfo<std::tuple<SizeCase, std::string>>& info) {
  const SizeCase& s = std::get<0>(info.param);
  std::string name = std::to_string(s.columns) + "x" + std::to_string(s.rows) + "_" + std::get<1>(info.param) + "_" +
                     (std::string(s.lang) == "C" ? "C" : "Utf8");
  return name;
}

// What each screen must show whole, whatever the size: the texts (labels of
// every button included), in the UTF-8 and the 8-bit form.
struct ScreenTexts {
  std::vector<std::string> utf8;
  std::vector<std::string> eight_bit;
  const char* end_keys;
};

ScreenTexts texts_of(const std::string& scenario) {
  if (scenario == "welcome") return {{"Welcome to Norvane", "Next >", "Cancel"}, {"Welcome to Norvane", "Next >", "Cancel"}, "Enter"};
  if (scenario == "product_licence")
    return {{"License Agreement", "NORVANE HARBOR SUITE 10 —", "Next >", "Cancel"},
            {"License Agreement", "NORVANE HARBOR SUITE 10 ?", "Next >", "Cancel"},
            "Enter"};
  if (scenario == "replace") return {{"[*]", "Next >", "Cancel"}, {"[*]", "Next >", "Cancel"}, "Enter"};
  if (scenario == "delete")
    return {{"Norvane Safe Partition", "⎂Delete", "Do ⎂not delete"},
            {"Norvane Safe Partition", "Delete", "Do not delete"},
            "Enter"};
  if (scenario == "components")
    return {{"[*] Norvane Harbor Agent", "[ ] Norvane Documentation", "Next >", "Cancel"},
            {"[*] Norvane Harbor Agent", "[ ] Norvane Documentation", "Next >", "Cancel"},
            ""};
  if (scenario == "progress")
    return {{"Name:", "Package progress", "Overall progress", " 42%", " 65%"},
            {"Name:", "Package progress", "Overall progress", " 42%", " 65%"},
            "Enter"};
  if (scenario == "build") return {{"Progress status", " 37%"}, {"Progress status", " 37%"}, "Enter"};
  if (scenario == "summary")
    return {{"Installation Completed", "The following problems", "Exit"},
            {"Installation Completed", "The following problems", "Exit"},
            "Enter"};
  if (scenario == "report") return {{"Report line 1", "Exit"}, {"Report line 1", "Exit"}, "Enter"};
  if (scenario == "error") return {{"Failed to create", "Exit"}, {"Failed to create", "Exit"}, "Enter"};
  if (scenario == "status") return {{"Initializing..."}, {"Initializing..."}, "Enter"};
  if (scenario == "message") return {{"lvm-mod", "OK"}, {"lvm-mod", "OK"}, "Enter"};
  if (scenario == "conflict")
    return {{"Dependency conflict", "libfoo.so.1", "⎂Yes", "⎂No"},
            {"Dependency conflict", "libfoo.so.1", "Yes", "No"},
            "Enter"};
  return {};
}

class ScreenFits : public TerminalScreen, public testing::WithParamInterface<std::tuple<SizeCase, std::string>> {};

TEST_P(ScreenFits, TitleHelpLineAndWholeWindow) {
  const SizeCase& size = std::get<0>(GetParam());
  const std::string& scenario = std::get<1>(GetParam());
  const bool utf8 = std::string(size.lang) != "C";
  const ScreenTexts texts = texts_of(scenario);
  const std::vector<std::string>& wanted = utf8 ? texts.utf8 : texts.eight_bit;
  Terminal terminal(size.columns, size.rows, scenario, size.lang);
  std::string screen = terminal.wait_for_all(wanted);
  for (const std::string& text : wanted) EXPECT_THAT(screen, HasSubstr(text)) << screen;
  std::vector<std::string> lines = lines_of(screen);
  ASSERT_EQ(lines.size(), static_cast<size_t>(size.rows)) << screen;
  // The root title on row 0 and the help line on the last row, untouched.
  EXPECT_EQ(lines[0].rfind("Norvane Harbor Suite 10 Setup", 0), 0u) << screen;
  std::string help = std::string("  <Tab>/<Alt-Tab> between elements   |  <Space> selects   |  <F12> next screen")
                         .substr(0, static_cast<size_t>(size.columns));
  while (!help.empty() && help.back() == ' ') help.pop_back();
  EXPECT_EQ(lines.back().rfind(help, 0), 0u) << screen;
  // The window whole: all four corners, clear of the title and of the help
  // line, with room for its shadow below and on the right.
  Frame f = frame_of(lines, corners_for(size.lang));
  ASSERT_GE(f.top, 1) << screen;
  ASSERT_GT(f.bottom, f.top) << screen;
  EXPECT_LE(f.bottom + 1, size.rows - 2) << screen;
  EXPECT_GE(f.left, 0) << screen;
  EXPECT_LE(f.right + 1, size.columns - 1) << screen;
  // Every wanted text inside the window.
  std::string inside;
  for (int row = f.top; row <= f.bottom; ++row) inside += lines[static_cast<size_t>(row)] + "\n";
  for (const std::string& text : wanted) EXPECT_THAT(inside, HasSubstr(text)) << screen;
  if (*texts.end_keys) {
    terminal.keys(texts.end_keys);
    terminal.result();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenFits,
                         testing::Combine(testing::Values(SizeCase{80, 24, "C.UTF-8"}, SizeCase{80, 24, "C"},
                                                          SizeCase{60, 20, "C.UTF-8"}, SizeCase{60, 20, "C"},
                                                          SizeCase{40, 15, "C.UTF-8"}, SizeCase{40, 15, "C"}),
                                          testing::Values("welcome", "product_licence", "replace", "delete",
                                                          "components", "progress", "build", "summary", "report",
                                                          "error", "status", "message", "conflict")),
                         size_name);

class TooSmall : public TerminalScreen, public testing::WithParamInterface<SizeCase> {};

TEST_P(TooSmall, SaysSoInsteadOfDrawing) {
  const SizeCase& size = GetParam();
  Terminal terminal(size.columns, size.rows, "welcome", size.lang);
  std::string screen = terminal.wait_for("driver-exited:");
  EXPECT_THAT(screen, HasSubstr("driver-exited:1"));
  EXPECT_THAT(screen, Not(HasSubstr("Welcome")));
  EXPECT_THAT(terminal.errors(), HasSubstr("The terminal has " + std::to_string(size.columns) + " columns and " +
                                           std::to_string(size.rows) +
                                           " rows; the setup screens need at least 40 columns and 15 rows."));
  EXPECT_THAT(terminal.errors(), HasSubstr("--auto"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmall,
                         testing::Values(SizeCase{39, 15, "C.UTF-8"}, SizeCase{40, 14, "C"}, SizeCase{30, 10, "C"}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
                         });

TEST_F(TerminalScreen, WindowIsCentredAgainAfterTheTerminalGrows) {
  Terminal terminal(80, 24, "welcome", kUtf8);
  std::string screen = terminal.wait_for("Cancel");
  Frame before = frame_of(lines_of(screen), corners_for(kUtf8));
  ASSERT_GE(before.top, 1) << screen;
  terminal.resize(100, 30);
  // Polled until the whole window stands somewhere else: a capture taken
  // while the screen is being redrawn may show no window at all, or a part.
  Frame after;
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  auto moved_whole = [&] {
    return after.left != before.left && after.right - after.left == before.right - before.left;
  };
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    screen = terminal.screen();
    lines = lines_of(screen);
    after = frame_of(lines, corners_for(kUtf8));
  } while (!moved_whole() && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(lines.size(), 30u) << screen;
  int left_margin = after.left;
  int right_margin = 100 - 1 - after.right;
  EXPECT_LE(std::abs(left_margin - right_margin), 1) << screen;
  EXPECT_EQ(after.right - after.left, before.right - before.left) << screen;
  EXPECT_EQ(lines[0].rfind("Norvane Harbor Suite 10 Setup - ", 0), 0u) << screen;
  EXPECT_EQ(lines.back().rfind("  <Tab>/<Alt-Tab> between elements", 0), 0u) << screen;
  // The dialog goes on where it was.
  terminal.keys("Tab Enter");
  EXPECT_THAT(terminal.result(), HasSubstr("result=0"));
}

}  // namespace
