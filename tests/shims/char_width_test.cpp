/*
 * Checks char_width against a table of code points in normal mode and in CJK mode, and checks
 * string_width sums. CjkMode turns CJK widths on through set_cjk_widths and sets them back to 0
 * when destroyed, so later tests start in normal mode.
 */
#include <gtest/gtest.h>

#include <cwchar>

#include "shims/char_width.h"

namespace {

class CjkMode {
 public:
  explicit CjkMode(int flag) { set_cjk_widths(flag); }
  // This resets to 0, not to the previous setting.
  ~CjkMode() { set_cjk_widths(0); }
};

struct WidthCase {
  // The code point, then its expected width in normal mode and in CJK mode; -1 marks a control
  // character.
  uint32_t c;
  int normal;
  int cjk;
};

class CharWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(CharWidth, InBothModes) {
  EXPECT_EQ(char_width(GetParam().c), GetParam().normal) << std::hex << GetParam().c;
  // Normal mode is checked first. Only then is CJK mode switched on, for the second expectation.
  CjkMode cjk(1);
  EXPECT_EQ(char_width(GetParam().c), GetParam().cjk) << std::hex << GetParam().c;
}

// The cases sit on the edges of ranges. For example, 0x1100 to 0x115F are wide but 0x1160 is
// narrow, and 0x303F is narrow but 0x3040 is wide.
INSTANTIATE_TEST_SUITE_P(
    Table, CharWidth,
    testing::Values(WidthCase{0, 0, 0}, WidthCase{'A', 1, 1}, WidthCase{0x1F, -1, -1}, WidthCase{0x7F, -1, -1},
                    WidthCase{0x9F, -1, -1}, WidthCase{0xA0, 1, 1},
                    // Marks take one column.
                    WidthCase{0x0301, 1, 1}, WidthCase{0x05BF, 1, 1}, WidthCase{0xFEFF, 1, 1},
                    WidthCase{0x4E00, 2, 2}, WidthCase{0x303F, 1, 1}, WidthCase{0x3040, 2, 2},
                    WidthCase{0x1100, 2, 2}, WidthCase{0x115F, 2, 2}, WidthCase{0x1160, 1, 1},
                    WidthCase{0xAC00, 2, 2}, WidthCase{0xD7A4, 1, 1}, WidthCase{0xFF01, 2, 2},
                    WidthCase{0xFFE6, 2, 2}, WidthCase{0xFFE7, 1, 1}, WidthCase{0x20000, 2, 2},
                    WidthCase{0x2FFFF, 2, 2}, WidthCase{0x30000, 1, 1},
                    // Ambiguous-width characters: double only in CJK mode.
                    WidthCase{0x00A1, 1, 2}, WidthCase{0x00B0, 1, 2}, WidthCase{0x00A2, 1, 1},
                    WidthCase{0x0410, 1, 2}, WidthCase{0x2500, 1, 2}, WidthCase{0x254C, 1, 1},
                    WidthCase{0xE000, 1, 2}, WidthCase{0xF8FF, 1, 2}, WidthCase{0xFFFD, 1, 2},
                    WidthCase{0x2382, 1, 1}));

TEST(StringWidth, SumsUntilTheEndOrAControlCharacter) {
  const wchar_t text[] = {0x61, 0x4E00, 0x62, 0};
  // At most n characters are summed, stopping at the NUL. With 10: 1 + 2 + 1 = 4. With 2: 1 + 2 =
  // 3.
  EXPECT_EQ(string_width(text, 10), 4);
  EXPECT_EQ(string_width(text, 2), 3);
  EXPECT_EQ(string_width(text, 0), 0);
  const wchar_t with_control[] = {0x61, 0x07, 0x62, 0};
  EXPECT_EQ(string_width(with_control, 10), -1);
  // With limit 1, the bell at index 1 is never reached, so the result is 1 instead of -1.
  EXPECT_EQ(string_width(with_control, 1), 1);
  const wchar_t empty[] = {0};
  EXPECT_EQ(string_width(empty, 5), 0);
}

TEST(StringWidth, FollowsTheCjkFlag) {
  const wchar_t degrees[] = {0x31, 0xB0, 0};
  // The degree sign has ambiguous width. "1°" takes 1 + 1 = 2 columns here and 1 + 2 = 3 in CJK
  // mode.
  EXPECT_EQ(string_width(degrees, 5), 2);
  CjkMode cjk(1);
  EXPECT_EQ(cjk_widths(), 1);
  EXPECT_EQ(string_width(degrees, 5), 3);
}

}  // namespace
