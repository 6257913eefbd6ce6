// The C library's locale and multibyte functions, replaced for the whole
// process: the setup executable exports these definitions (see
// terminal_shims.dynlist), so the runtime library, ICU and the helper library
// bind to them instead of the C library's. The conversion states are
// accepted and ignored.
#include <libintl.h>
#include <wchar.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "shims/char_width.h"
#include "shims/terminal_shims.h"

extern "C" {

size_t __mbrtowc(wchar_t* pwc, const char* s, size_t n, mbstate_t* ps) noexcept;
size_t __mbrlen(const char* s, size_t n, mbstate_t* ps) noexcept;

wint_t btowc(int c) noexcept { return static_cast<wint_t>(c); }

int wctob(wint_t wc) noexcept { return terminal_wctob(wc); }

size_t mbsrtowcs(wchar_t*, const char**, size_t, mbstate_t*) noexcept { return 0; }

char* dcgettext(const char*, const char* msgid, int) noexcept {
  // No translation.
  return untranslated_copy(msgid);
}

size_t wcrtomb(char* s, wchar_t wc, mbstate_t*) noexcept { return terminal_wcrtomb(s, wc); }

int wctomb(char* s, wchar_t wc) noexcept { return static_cast<int>(terminal_wcrtomb(s, wc)); }

size_t mbrtowc(wchar_t* pwc, const char* s, size_t n, mbstate_t*) noexcept { return terminal_mbrtowc(pwc, s, n); }

size_t __mbrtowc(wchar_t* pwc, const char* s, size_t n, mbstate_t*) noexcept { return terminal_mbrtowc(pwc, s, n); }

int mbtowc(wchar_t* pwc, const char* s, size_t n) noexcept { return static_cast<int>(terminal_mbrtowc(pwc, s, n)); }

size_t __mbrlen(const char* s, size_t n, mbstate_t*) noexcept {
  wchar_t scratch;
  return terminal_mbrtowc(&scratch, s, n);
}

int mblen(const char* s, size_t n) noexcept {
  wchar_t scratch;
  return static_cast<int>(terminal_mbrtowc(&scratch, s, n));
}

char* setlocale(int category, const char* name) noexcept { return terminal_setlocale(category, name); }

int wcwidth(wchar_t c) noexcept { return char_width(static_cast<uint32_t>(c)); }

int wcswidth(const wchar_t* s, size_t n) noexcept { return string_width(s, n); }

}  // extern "C"
