// Cutting a text into lines, as the readers of line-based files and of
// command output do.
#include "common/text_lines.h"

#include <gtest/gtest.h>

namespace {

TEST(TextLines, LinesWithoutTheirNewlines) {
  using Lines = std::vector<std::string>;
  struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\n\ntwo\n", {"one", "", "two"}},
      {"cr\r\n", {"cr\r"}},  // a carriage return is the reader's business
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
  };
  for (const auto& c : cases) EXPECT_EQ(Common::text_lines(c.text), c.lines) << c.text;
}

}  // namespace
