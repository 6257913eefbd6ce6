/* A shared library that uses the C library's character functions the way the
   helper library does: through ordinary dynamic binding. */
#define _GNU_SOURCE
#include <locale.h>
#include <stddef.h>
#include <wchar.h>

int probe_wcwidth(int c) { return wcwidth((wchar_t)c); }

int probe_wcswidth(const wchar_t* s, size_t n) { return wcswidth(s, n); }

const char* probe_setlocale(int category, const char* name) { return setlocale(category, name); }

size_t probe_mbrtowc(wchar_t* pwc, const char* s, size_t n) {
  mbstate_t state = {0};
  return mbrtowc(pwc, s, n, &state);
}
