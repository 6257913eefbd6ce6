#include "linux_install/driver/options.h"

#include <popt.h>

#include <cstdio>
#include <memory>

#include "linux_install/base/errors.h"
#include "linux_install/base/setup_state.h"
#include "payload/helper_library.h"
#include "resources/catalogue.h"

namespace {

// Catalogue numbers of the texts this file shows.
constexpr int kVersionText = 692;
constexpr int kAutoText = 690;
constexpr int kNoDepsText = 685;
constexpr int kUninstallText = 691;
constexpr int kNoRpmText = 686;
constexpr int kIdText = 683;
constexpr int kBadOptionText = 263;
constexpr int kBadArgumentText = 264;

// The catalogue is loaded before main and the run stops without it; the
// English text only stands in where a catalogue lacks the entry, so that an
// error line never comes out empty.
const char* text_or(int message, const char* english) {
  const char* text = message_text(message);
  return (text && *text) ? text : english;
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
      {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, nullptr, 0, "Help options:", nullptr},
      POPT_TABLEEND,
  };
  static bool filled = false;
  if (!filled) {
    table[0].descrip = text_or(kVersionText, "show version information");
    table[1].descrip = text_or(kAutoText, "automatic (unattended) setup");
    table[2].descrip = text_or(kNoDepsText, "ignore dependencies during unattended setup");
    table[3].descrip = text_or(kUninstallText, "uninstall");
    table[4].descrip = text_or(kNoRpmText, "use this to install on the system without RPM");
    table[6].descrip = text_or(kIdText, "specifies component to install (only for unattended installation)");
    // The library's own table of --help, -? and --usage, found by name.
    table[8].arg = resolve_symbol("poptHelpOptions");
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
  if (rc < -1) {
    std::fprintf(stderr, text_or(kBadOptionText, "%s: bad argument %s: %s\n"), state.program_name.c_str(),
                 poptBadOption(context.get(), POPT_BADOPTION_NOALIAS), poptStrerror(rc));
  } else if (const char* stray = poptGetArg(context.get())) {
    std::fprintf(stderr, text_or(kBadArgumentText, "%s: bad argument %s\n"), state.program_name.c_str(), stray);
  } else {
    return;
  }
  poptPrintUsage(context.get(), stdout, 0);
  std::fflush(stdout);
  // A command line the program cannot follow is a failed run, not a success.
  throw ExitError(1);
}
