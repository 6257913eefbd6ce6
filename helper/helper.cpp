// The helper library: the text UI, option parser and RPM libraries the setup
// program binds by name, plus the few functions of the older RPM interface and
// of the terminal handling that the program expects next to them.
#include <newt.h>
#include <rpm/rpmcli.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmts.h>
#include <slang.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_lines.h"

#define VX_EXPORT extern "C" __attribute__((visibility("default")))

// CJK terminals draw the VT100 line-drawing set with double-width glyphs or
// not at all: draw boxes from plain ASCII instead.
VX_EXPORT void reset_alt_charset(void) {
  static char ascii_pairs[] = "a:j+k+l+m+q-t+u+v+w+x|n+`+f\\g#~o,<+>.v-^h#0#";
  SLtt_Has_Alt_Charset = 0;
  SLtt_Graphics_Char_Pairs = ascii_pairs;
  SLsmg_reinit_smg();
  newtRefresh();
}

// The terminal changed its size: the screen library learns the new one and
// makes its screen over at that size (newt's own resize handling only reads
// the size). The caller draws everything again.
VX_EXPORT void resize_screen(void) {
  SLtt_get_screen_size();
  SLsmg_reinit_smg();
}

// The older interface set the macro file list through variable 49. The
// current library keeps the list in `macrofiles`. The caller names the
// library's own default macros first (without them the database backend is
// undefined and no package can be installed): the copy the payload carries,
// since the server may have none.
VX_EXPORT void rpmSetVar(int var, const char* value) {
  constexpr int kMacroFiles = 49;
  if (var != kMacroFiles) return;
  static std::string list;
  list = value ? value : "";
  macrofiles = list.c_str();
}

namespace {

// The lines the library writes while it checks a package.
int collect_check_output(rpmlogRec record, rpmlogCallbackData data) {
  const char* text = rpmlogRecMessage(record);
  if (text) static_cast<std::string*>(data)->append(text);
  return 0;  // printed nowhere: the caller says what it found
}

// "    Payload SHA256 digest: BAD (Expected x != y)" -> "Payload SHA256
// digest: BAD"; the library's error lines stay whole, without the path.
std::string failed_checks(const std::string& output, const char* path) {
  std::string found;
  for (std::string line : Common::text_lines(output)) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    std::string prefix = std::string(path) + ": ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    size_t bad = line.find(": BAD");
    if (bad != std::string::npos) {
      line.erase(bad + 5);
    } else if (line.find("NOT OK") == std::string::npos && line.find("BAD") == std::string::npos &&
               line.find("failed") == std::string::npos && line.find("not an rpm") == std::string::npos) {
      continue;
    }
    if (!found.empty()) found += "; ";
    found += line;
  }
  return found;
}

}  // namespace

// Checks the digests of the package file at `path` (of its headers and of its
// payload, read in full; the demo packages carry no signatures, and none are
// asked for, so no key ring is opened). Returns 0 when every digest matches;
// otherwise 1 with a short reason in `problem` (at most `size` bytes with the
// terminating NUL).
VX_EXPORT int vx_check_package_digests(const char* path, char* problem, size_t size) {
  if (problem && size) problem[0] = '\0';
  rpmts ts = rpmtsCreate();
  if (!ts) {
    if (problem && size) std::snprintf(problem, size, "cannot create an RPM transaction");
    return 1;
  }
  rpmtsSetVSFlags(ts, RPMVSF_MASK_NOSIGNATURES);
  rpmtsSetVfyFlags(ts, RPMVSF_MASK_NOSIGNATURES);
  rpmtsSetVfyLevel(ts, RPMSIG_DIGEST_TYPE);
  std::string output;
  // Verbose, so that each digest is named with its verdict.
  int mask = rpmlogSetMask(0);
  rpmlogSetMask(RPMLOG_UPTO(RPMLOG_INFO));
  rpmlogSetCallback(collect_check_output, &output);
  char* files[] = {const_cast<char*>(path), nullptr};
  int failures = rpmcliVerifySignatures(ts, files);
  rpmlogSetCallback(nullptr, nullptr);
  rpmlogSetMask(mask);
  rpmtsFree(ts);
  if (failures == 0) return 0;
  if (problem && size) {
    std::string reason = failed_checks(output, path);
    if (reason.empty()) reason = "not a readable RPM package";
    std::snprintf(problem, size, "%s", reason.c_str());
  }
  return 1;
}
