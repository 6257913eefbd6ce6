// Screen widths of characters: fixed tables instead of the C library's
// locale data, with a switch for terminals that draw East Asian
// ambiguous-width characters double wide. The program exports these as
// wcwidth and wcswidth (terminal_shims_program.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Columns a character occupies: 0 for 0, -1 for control characters,
// otherwise 1 or 2. Combining marks count one column.
int char_width(uint32_t c);
// Sum over at most n characters of s, ending at a zero character; -1 as soon
// as one character has a negative width.
int string_width(const wchar_t* s, size_t n);
// 1: ambiguous-width characters are two columns wide (CJK terminals).
void set_cjk_widths(int flag);
int cjk_widths();
