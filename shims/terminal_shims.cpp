#include "shims/terminal_shims.h"

#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/handles.h"
#include "text/converter.h"

namespace {

// The C library's category numbers 0..12, LC_ALL being 6.
constexpr int kCategoryCount = 13;
const char* const kCategoryNames[kCategoryCount] = {
    "LC_CTYPE", "LC_NUMERIC", "LC_TIME",    "LC_COLLATE",   "LC_MONETARY",    "LC_MESSAGES",      "LC_ALL",
    "LC_PAPER", "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};
static_assert(LC_CTYPE == 0 && LC_ALL == 6 && LC_IDENTIFICATION == 12);

// Plain C strings: these are handed out through a C interface, may be asked
// for while static objects are built or torn down, and live until exit.
char* g_names[kCategoryCount] = {};

// Plain pointers for the same reason: the converters serve every multibyte
// call until the process ends, and an owner would close them while static
// objects torn down after it may still print.
UConverter* g_decoder = nullptr;
UConverter* g_encoder = nullptr;
bool g_encoder_tried = false;
char g_wcrtomb_scratch[9] = {};

char* copy_of(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

void replace_entry(int category, char* value) {
  std::free(g_names[category]);
  g_names[category] = value;
}

// The value of a category in the output of the "locale" command: the text
// between the quotation marks of NAME="...".
char* value_from_locale_output(const char* output, const char* name) {
  const char* hit = std::strstr(output, name);
  if (hit == nullptr) return nullptr;
  const char* p = hit + std::strlen(name);
  if (p[0] != '=' || p[1] != '"') return nullptr;
  p += 2;
  const char* end = std::strchr(p, '"');
  if (end == nullptr) return nullptr;
  size_t length = static_cast<size_t>(end - p);
  if (length > 1023) length = 1023;
  return strndup(p, length);
}

std::string run_locale_command() {
  std::string output;
  // The command complains on its standard error about locales that are not
  // generated; that would land on the user's terminal before the screen is
  // drawn. Only its standard output is read.
  Common::unique_pipe pipe(popen("locale 2>/dev/null", "r"));
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got = 0;
  while (got < sizeof buffer) {
    size_t n = std::fread(buffer + got, 1, sizeof buffer - got, pipe.get());
    if (n == 0) break;
    got += n;
  }
  // Closed (and the command waited for) before the text is used; its exit
  // status does not matter: what it printed is all there is to read.
  pipe.reset();
  output.assign(buffer, got);
  return output;
}

UConverter* decoder() {
  if (g_decoder == nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    Common::unique_converter opened(ucnv_open(Processor::default_code_page().c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    // Stop instead of substituting, so that a broken or cut-off sequence is
    // reported as such (mbrtowc's -1 and -2) rather than read as U+FFFD.
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(opened.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    g_decoder = opened.release();
  }
  return g_decoder;
}

UConverter* encoder() {
  if (!g_encoder_tried) {
    g_encoder_tried = true;
    UErrorCode status = U_ZERO_ERROR;
    Common::unique_converter opened(ucnv_open(Processor::default_code_page().c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(opened.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    g_encoder = opened.release();
  }
  return g_encoder;
}

const char* environment_ctype() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != 0) return value;
  }
  return nullptr;
}

}  // namespace

char* terminal_setlocale(int category, const char* name) {
  if (category < 0 || category >= kCategoryCount) return nullptr;
  if (name == nullptr) {
    if (g_names[category] == nullptr) g_names[category] = copy_of("C");
    return g_names[category];
  }
  if (*name != 0) {
    replace_entry(category, copy_of(name));
    return g_names[category];
  }
  // The command runs for every category, LC_ALL included, even though
  // LC_ALL takes its value from LANG alone.
  std::string output = run_locale_command();
  char* value = category == LC_ALL ? copy_of(std::getenv("LANG"))
                                   : value_from_locale_output(output.c_str(), kCategoryNames[category]);
  replace_entry(category, value);
  if (category == LC_ALL || category == LC_CTYPE) adopt_utf8_ctype();
  return g_names[category];
}

size_t terminal_mbrtowc(wchar_t* pwc, const char* s, size_t n) {
  if (s == nullptr || n == 0) return 0;
  UConverter* converter = decoder();
  if (converter == nullptr) return static_cast<size_t>(-1);
  UErrorCode status = U_ZERO_ERROR;
  const char* source = s;
  UChar32 c = ucnv_getNextUChar(converter, &source, s + n, &status);
  if (U_FAILURE(status)) {
    ucnv_resetToUnicode(converter);
    return status == U_ILLEGAL_CHAR_FOUND ? static_cast<size_t>(-1) : static_cast<size_t>(-2);
  }
  if (pwc != nullptr) *pwc = static_cast<wchar_t>(c);
  if (c == 0) {
    ucnv_resetToUnicode(converter);
    return 0;
  }
  return static_cast<size_t>(source - s);
}

size_t terminal_wcrtomb(char* s, wchar_t wc) {
  UConverter* converter = encoder();
  if (s == nullptr) {
    s = g_wcrtomb_scratch;
    wc = 0;
  }
  if (wc == 0) {
    std::memset(g_wcrtomb_scratch, 0, sizeof g_wcrtomb_scratch);
    s[0] = 0;
    return 1;
  }
  uint32_t c = static_cast<uint32_t>(wc);
  if (converter == nullptr || c > 0x10FFFF || U_IS_SURROGATE(c)) return static_cast<size_t>(-1);
  UChar units[2];
  int32_t count = 0;
  U16_APPEND_UNSAFE(units, count, c);
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = ucnv_fromUChars(converter, s, 4, units, count, &status);
  if (U_FAILURE(status) || written < 0 || written > 4) return static_cast<size_t>(-1);
  return static_cast<size_t>(written);
}

int terminal_wctob(wint_t wc) {
  char buffer[8];
  size_t n = terminal_wcrtomb(buffer, static_cast<wchar_t>(wc));
  return n == 1 ? static_cast<unsigned char>(buffer[0]) : -1;
}

bool locale_names_utf8(const char* name) {
  if (name == nullptr) return false;
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  std::string code_set;
  for (const char* p = dot + 1; *p != 0 && *p != '@'; ++p)
    if (*p != '-' && *p != '_') code_set.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  return code_set == "utf8";
}

bool adopt_utf8_ctype() {
  const char* name = environment_ctype();
  if (!locale_names_utf8(name)) return false;
  // The C library's own setlocale: the next definition after this program's,
  // which inside the setup program is the recording one above.
  using SetLocale = char* (*)(int, const char*);
  static SetLocale libc_setlocale = reinterpret_cast<SetLocale>(dlsym(RTLD_NEXT, "setlocale"));
  if (libc_setlocale == nullptr) return false;
  if (libc_setlocale(LC_CTYPE, name) != nullptr) return true;
  return libc_setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}

#ifdef VX_TEST_HOOKS
void reset_terminal_shims_for_tests() {
  for (int i = 0; i < kCategoryCount; ++i) replace_entry(i, nullptr);
  // The process-lifetime converters, closed by hand: only tests start over.
  if (g_decoder != nullptr) ucnv_close(g_decoder);
  if (g_encoder != nullptr) ucnv_close(g_encoder);
  g_decoder = nullptr;
  g_encoder = nullptr;
  g_encoder_tried = false;
}
#endif

char* untranslated_copy(const char* msgid) {
  if (msgid == nullptr) return nullptr;
  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<char[]>> copies;
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<char[]>& copy = copies[msgid];
  if (!copy) {
    size_t size = std::strlen(msgid) + 1;
    copy = std::make_unique<char[]>(size);
    std::memcpy(copy.get(), msgid, size);
  }
  return copy.get();
}
