/*
 * Formats printf-style text in two passes: a null vsnprintf measures it, then a second fills a
 * string sized for the text and its terminator.
 */
#include "base/text_format.h"

#include <algorithm>
#include <cstdio>

std::string vformat_text(size_t limit, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  size_t keep = static_cast<size_t>(n);
  // For example, limit 5 on "abcdefg" keeps "abcd".
  if (limit != 0) keep = std::min(keep, limit - 1);
  text.resize(keep);
  return text;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat_text(0, format, args);
  va_end(args);
  return text;
}
