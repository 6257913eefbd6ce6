#include <newt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/reports.h"
#include "base/setup_log.h"
#include "payload/helper_library.h"
#include "resources/catalogue.h"
#include "ui/dialogs.h"
#include "ui/layout.h"
#include "ui/screen.h"
#include "shims/char_width.h"
#include "shims/terminal_shims.h"

namespace {

// The screen is one per process, as the terminal is: newt's own state is
// global, and the reports and the catalogue's fitting follow this flag.
bool g_screen_up = false;

int screen_columns() {
  int columns = 0;
  int rows = 0;
  newtGetScreenSize(&columns, &rows);
  return columns;
}

// Registered at exit so that a run ending anywhere leaves the terminal usable;
// a screen already stopped is not finished twice.
void finish_screen_at_exit() {
  if (!g_screen_up) return;
  g_screen_up = false;
  newtFinished();
}

// Terminals of these languages draw East Asian ambiguous-width characters
// double wide, but only the distributions flagged for it ship such defaults.
bool cjk_terminal(const std::function<bool()>& distribution_tunes_cjk) {
  const char* lang = std::getenv("LANG");
  if (lang == nullptr) return false;
  bool cjk_language = false;
  for (const char* name : {"ko_KR", "ja_JP", "zh_TW", "zh_CN"}) {
    if (std::strstr(lang, name) != nullptr) cjk_language = true;
  }
  return cjk_language && distribution_tunes_cjk && distribution_tunes_cjk();
}

void draw_root_text() {
  std::string title = fitted_message_text(Msg::kScreenTitle, -1);
  newtDrawRootText(0, 0, title.c_str());
}

}  // namespace

void redraw_root_screen() {
  newtCls();
  draw_root_text();
  newtRedrawHelpLine();
}

void screen_start(const std::function<bool()>& distribution_tunes_cjk) {
  // Windows cut off by the screen's edges lose their borders and buttons: a
  // terminal below the size every window fits on is refused before
  // anything is drawn. Unattended runs never start the screen.
  ScreenSize terminal = terminal_size();
  if (terminal.columns != 0 && smaller_than_supported(terminal)) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "The terminal has %d columns and %d rows; the setup screens need at least %d columns and %d rows.",
                  terminal.columns, terminal.rows, kSmallestScreen.columns, kSmallestScreen.rows);
    log_text(0, text);
    std::fprintf(stderr, "%s\nEnlarge the terminal window, or run the setup unattended with --auto.\n", text);
    throw ExitError(1, text);
  }
  // The screen library decides between UTF-8 and 8-bit output from the C
  // library's code set, which the program's own setlocale never changes.
  // Without this a UTF-8 terminal gets the bytes of every non-ASCII text
  // drawn as escapes and every width counted in bytes.
  adopt_utf8_ctype();
  newtInit();
  g_screen_up = true;
  static bool exit_handler_registered = false;
  if (!exit_handler_registered) {
    std::atexit(finish_screen_at_exit);
    exit_handler_registered = true;
  }
  newtCls();
  if (cjk_terminal(distribution_tunes_cjk)) {
    reset_alt_charset();
    set_cjk_widths(1);
  }
  screen_columns_source = &screen_columns;

  ScreenReports reports;
  reports.error = screen_error;
  reports.status = screen_status;
  reports.close_status = screen_close_status;
  reports.transaction_report = screen_transaction_report;
  set_screen_reports(reports);

  newtPushHelpLine(message_text(Msg::kHelpLine, 0));
  draw_root_text();
  // The title and help line show at once, not only with the first window:
  // the work before it (detection, the root check) can take a while.
  newtRefresh();
}

void screen_stop() {
  if (!g_screen_up) return;
  g_screen_up = false;
  set_screen_reports({});
  screen_columns_source = nullptr;
  newtFinished();
}

bool screen_running() { return g_screen_up; }
