// The helper library: the text UI, option parser and RPM libraries the setup
// program binds by name, plus the few functions of the older RPM interface and
// of the terminal handling that the program expects next to them.
#include <newt.h>
#include <rpm/rpmmacro.h>
#include <slang.h>

#include <string>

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
// current library keeps the list in `macrofiles`, and its own default macros
// must come first: without them the database backend is undefined and no
// package can be installed.
VX_EXPORT void rpmSetVar(int var, const char* value) {
  constexpr int kMacroFiles = 49;
  if (var != kMacroFiles) return;
  static std::string list;
  list = std::string("/usr/lib/rpm/macros:") + (value ? value : "");
  macrofiles = list.c_str();
}
