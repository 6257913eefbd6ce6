#include "linux_install/driver/options.h"

#include <popt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "base/errors.h"
#include "base/setup_state.h"
#include "base/text_format.h"
#include "payload/helper_library.h"
#include "resources/catalogue.h"

namespace {

// The catalogue is loaded before main and the run stops without it; the
// English text only stands in where a catalogue lacks the entry, so that an
// error line never comes out empty.
const char* text_or(Msg message, const char* english) {
  const char* text = message_text(message);
  return (text && *text) ? text : english;
}

// The catalogue's format with the arguments, as one text.
__attribute__((format(printf, 1, 2))) std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat_text(0, format, args);
  va_end(args);
  return text;
}

// The entry of `table` for --`long_name`. Every name asked for is one of the
// table's own, so a miss is a mistake in this file.
poptOption& entry(poptOption* table, const char* long_name) {
  for (poptOption* option = table; option->longName != nullptr || option->argInfo != 0; ++option)
    if (option->longName != nullptr && std::strcmp(option->longName, long_name) == 0) return *option;
  std::abort();
}

struct ContextCloser {
  void operator()(poptContext context) const { poptFreeContext(context); }
};
using Context = std::unique_ptr<std::remove_pointer_t<poptContext>, ContextCloser>;

poptOption* option_table() {
  SetupState& state = setup_state();
  // val is 0 everywhere: popt stores each switch itself and only returns at
  // the end of the command line or on an error.
  static poptOption table[] = {
      {"version", 'v', POPT_ARG_NONE, &state.show_version, 0, nullptr, nullptr},
      {"auto", 'a', POPT_ARG_NONE, &state.unattended, 0, nullptr, nullptr},
      {"nodeps", 'n', POPT_ARG_NONE, &state.no_deps, 0, nullptr, nullptr},
      {"uninstall", 'u', POPT_ARG_NONE, &state.uninstall, 0, nullptr, nullptr},
      {"norpm", 'c', POPT_ARG_NONE, &state.no_rpm, 0, nullptr, nullptr},
      {"debug", 'd', POPT_ARG_NONE, &state.debug, 0, "verbose log information", nullptr},
      {"id", 'i', POPT_ARG_STRING, &state.component_ids, 0, nullptr, nullptr},
      {"check", '\0', POPT_ARG_NONE, &state.check_payload, 0, "verify the setup program's payload and stop",
       nullptr},
      {"list-components", '\0', POPT_ARG_NONE, &state.list_components, 0,
       "list the components (id, level, name, size) and stop", nullptr},
      {"result-file", '\0', POPT_ARG_STRING, &state.result_file, 0, "write the run's result to FILE (JSON)",
       "FILE"},
      {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, nullptr, 0, "Help options:", nullptr},
      POPT_TABLEEND,
  };
  // The include entry of the library's help table stands before the end.
  constexpr size_t kHelpTable = std::size(table) - 2;
  static bool filled = false;
  if (!filled) {
    entry(table, "version").descrip = text_or(Msg::kVersionOptionHelp, "show version information");
    entry(table, "auto").descrip = text_or(Msg::kAutoOptionHelp, "automatic (unattended) setup");
    entry(table, "nodeps").descrip = text_or(Msg::kNoDepsOptionHelp, "ignore dependencies during unattended setup");
    entry(table, "uninstall").descrip = text_or(Msg::kUninstallOptionHelp, "uninstall");
    entry(table, "norpm").descrip = text_or(Msg::kNoRpmOptionHelp, "use this to install on the system without RPM");
    entry(table, "id").descrip =
        text_or(Msg::kIdOptionHelp, "specifies component to install (only for unattended installation)");
    // The library's own table of --help, -? and --usage, found by name.
    table[kHelpTable].arg = resolve_symbol("poptHelpOptions");
    filled = true;
  }
  return table;
}

}  // namespace

void parse_options(int argc, char** argv) {
  SetupState& state = setup_state();
  poptOption* table = option_table();
  Context context(poptGetContext("vxsetup", argc, const_cast<const char**>(argv), table, 0));
  poptReadDefaultConfig(context.get(), 1);

  int rc = poptGetNextOpt(context.get());
  std::string error_line;
  if (rc < -1) {
    error_line = format_text(text_or(Msg::kBadOption, "%s: bad argument %s: %s\n"), state.program_name.c_str(),
                             poptBadOption(context.get(), POPT_BADOPTION_NOALIAS), poptStrerror(rc));
  } else if (const char* stray = poptGetArg(context.get())) {
    error_line = format_text(text_or(Msg::kBadArgument, "%s: bad argument %s\n"), state.program_name.c_str(), stray);
  } else {
    return;
  }
  std::fputs(error_line.c_str(), stderr);
  std::fflush(stderr);
  poptPrintUsage(context.get(), stdout, 0);
  std::fflush(stdout);
  // A command line the program cannot follow is a failed run, not a success.
  if (!error_line.empty() && error_line.back() == '\n') error_line.pop_back();
  throw ExitError(1, error_line);
}
