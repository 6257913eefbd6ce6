// printf-style formatting into a std::string, for the error builders and the
// reports.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// The formatted text, cut to limit - 1 bytes (limit 0: the whole text).
std::string vformat_text(size_t limit, const char* format, va_list args);
// The same with the arguments given directly.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
