#include "linux_install/driver/options.h"

#include <popt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "base/errors.h"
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

struct ContextCloser {
  void operator()(poptContext context) const { poptFreeContext(context); }
};
using Context = std::unique_ptr<std::remove_pointer_t<poptContext>, ContextCloser>;

// Where popt puts what it finds: its own types (int switches, strings it
// allocates and the caller frees).
struct PoptValues {
  int show_version = 0, unattended = 0, no_deps = 0, uninstall = 0, no_rpm = 0, debug = 0;
  int check_payload = 0, list_components = 0;
  char* component_ids = nullptr;
  char* result_file = nullptr;
  PoptValues() = default;
  PoptValues(const PoptValues&) = delete;
  PoptValues& operator=(const PoptValues&) = delete;
  ~PoptValues() {
    std::free(component_ids);
    std::free(result_file);
  }
};

poptOption& entry(poptOption* table, size_t size, const char* long_name) {
  for (size_t i = 0; i < size; ++i)
    if (table[i].longName && std::strcmp(table[i].longName, long_name) == 0) return table[i];
  std::abort();  // a name of this file's own table
}

}  // namespace

std::vector<std::string> split_component_ids(const std::string& list) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) ids.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return ids;
}

Options parse_options(int argc, char** argv, const std::string& program_name) {
  PoptValues values;
  // val is 0 everywhere: popt stores each switch itself and only returns at
  // the end of the command line or on an error.
  poptOption table[] = {
      {"version", 'v', POPT_ARG_NONE, &values.show_version, 0, nullptr, nullptr},
      {"auto", 'a', POPT_ARG_NONE, &values.unattended, 0, nullptr, nullptr},
      {"nodeps", 'n', POPT_ARG_NONE, &values.no_deps, 0, nullptr, nullptr},
      {"uninstall", 'u', POPT_ARG_NONE, &values.uninstall, 0, nullptr, nullptr},
      {"norpm", 'c', POPT_ARG_NONE, &values.no_rpm, 0, nullptr, nullptr},
      {"debug", 'd', POPT_ARG_NONE, &values.debug, 0, "verbose log information", nullptr},
      {"id", 'i', POPT_ARG_STRING, &values.component_ids, 0, nullptr, nullptr},
      {"check", '\0', POPT_ARG_NONE, &values.check_payload, 0, "verify the setup program's payload and stop",
       nullptr},
      {"list-components", '\0', POPT_ARG_NONE, &values.list_components, 0,
       "list the components (id, level, name, size) and stop", nullptr},
      {"result-file", '\0', POPT_ARG_STRING, &values.result_file, 0, "write the run's result to FILE (JSON)",
       "FILE"},
      {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, nullptr, 0, "Help options:", nullptr},
      POPT_TABLEEND,
  };
  constexpr size_t kSize = std::size(table);
  entry(table, kSize, "version").descrip = text_or(Msg::kVersionOptionHelp, "show version information");
  entry(table, kSize, "auto").descrip = text_or(Msg::kAutoOptionHelp, "automatic (unattended) setup");
  entry(table, kSize, "nodeps").descrip = text_or(Msg::kNoDepsOptionHelp, "ignore dependencies during unattended setup");
  entry(table, kSize, "uninstall").descrip = text_or(Msg::kUninstallOptionHelp, "uninstall");
  entry(table, kSize, "norpm").descrip = text_or(Msg::kNoRpmOptionHelp, "use this to install on the system without RPM");
  entry(table, kSize, "id").descrip =
      text_or(Msg::kIdOptionHelp, "specifies component to install (only for unattended installation)");
  // The library's own table of --help, -? and --usage, found by name.
  for (poptOption& option : table)
    if (option.argInfo == POPT_ARG_INCLUDE_TABLE) option.arg = resolve_symbol("poptHelpOptions");

  Context context(poptGetContext("vxsetup", argc, const_cast<const char**>(argv), table, 0));
  poptReadDefaultConfig(context.get(), 1);

  int rc = poptGetNextOpt(context.get());
  std::string error_line;
  if (rc < -1) {
    error_line = format_text(text_or(Msg::kBadOption, "%s: bad argument %s: %s\n"), program_name.c_str(),
                             poptBadOption(context.get(), POPT_BADOPTION_NOALIAS), poptStrerror(rc));
  } else if (const char* stray = poptGetArg(context.get())) {
    error_line = format_text(text_or(Msg::kBadArgument, "%s: bad argument %s\n"), program_name.c_str(), stray);
  } else {
    Options options;
    options.show_version = values.show_version != 0;
    options.unattended = values.unattended != 0;
    options.no_deps = values.no_deps != 0;
    options.uninstall = values.uninstall != 0;
    options.no_rpm = values.no_rpm != 0;
    options.debug = values.debug != 0;
    options.check_payload = values.check_payload != 0;
    options.list_components = values.list_components != 0;
    if (values.component_ids) options.component_ids = split_component_ids(values.component_ids);
    if (values.result_file) options.result_file = values.result_file;
    return options;
  }
  std::fputs(error_line.c_str(), stderr);
  std::fflush(stderr);
  poptPrintUsage(context.get(), stdout, 0);
  std::fflush(stdout);
  // A command line the program cannot follow is a failed run, not a success.
  if (!error_line.empty() && error_line.back() == '\n') error_line.pop_back();
  throw ExitError(1, error_line);
}
