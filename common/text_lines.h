// A text cut into its lines. Header only: the helper library, which carries
// none of the framework, uses it as well.
#pragma once

#include <string>
#include <vector>

namespace Common {

// The lines of `text` without their '\n'. A last line without one still
// counts; a final '\n' starts no further line, and "" has no lines.
inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace Common
