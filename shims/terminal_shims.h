// The program's own locale and multibyte functions. terminal_shims_program.cpp
// exports them from the setup executable under the C library's names
// (setlocale, mbrtowc, wcrtomb, ...), so that they replace the C library's for
// the whole process; here they are plain functions that tests and the
// catalogue call directly. None of them consults the C library's locale:
// setlocale only records names, conversions go through ICU converters for the
// locale's code page (Processor::default_code_page).
#pragma once

#include <cstddef>
#include <cwchar>

// setlocale: name non-empty records a copy; "" takes the value from the
// environment (see the .cpp); null returns the entry ("C" when unset).
// Category numbers are the C library's (0 LC_CTYPE ... 6 LC_ALL ... 12).
char* terminal_setlocale(int category, const char* name);
// mbrtowc without a state: bytes used, 0 for a NUL (or no input),
// (size_t)-1 for an illegal sequence, (size_t)-2 for a cut-off one.
size_t terminal_mbrtowc(wchar_t* pwc, const char* s, size_t n);
// wcrtomb without a state: bytes written (at most 4), (size_t)-1 when the
// code page cannot represent wc. s null: as for wc 0 into a scratch buffer.
size_t terminal_wcrtomb(char* s, wchar_t wc);
// The byte of a one-byte character, else -1.
int terminal_wctob(wint_t wc);

// The screen library (slang inside newt) decides UTF-8 mode from the C
// library's nl_langinfo(CODESET), which a recording setlocale leaves at "C".
// When the environment (LC_ALL, LC_CTYPE, LANG: the first non-empty) names a
// UTF-8 code set, this switches the C library's LC_CTYPE alone to that locale,
// or to "C.UTF-8" when that locale is not generated. Nothing else of the C
// library's locale changes. Returns true when LC_CTYPE now uses UTF-8.
// terminal_setlocale calls it for LC_ALL or LC_CTYPE with an empty name.
bool adopt_utf8_ctype();

// The "translation" of a message id: a copy that lives until exit. Callers
// of the C library's gettext family never free what they get, so each
// distinct text is copied once and handed out again, instead of one new copy
// per call piling up for the rest of the run.
char* untranslated_copy(const char* msgid);
// Whether a locale name's code set (after "." up to "@") is UTF-8.
bool locale_names_utf8(const char* name);

// For tests: forget the recorded names and the kept converters.
#ifdef VX_TEST_HOOKS
void reset_terminal_shims_for_tests();
#endif
