// The room a window gets on screens of the sizes the setup supports, and how
// rows are shared between the parts of a window.
#include <gtest/gtest.h>

#include "ui/layout.h"

namespace {

struct RoomCase {
  ScreenSize screen;
  int columns;
  int rows;
};

class RoomOn : public testing::TestWithParam<RoomCase> {};

// The window (grid plus one margin column and row each side) centred as newt
// centres it keeps its border and shadow off row 0, off the last row and
// inside the screen.
TEST_P(RoomOn, LargestGridThatKeepsTitleAndHelpLine) {
  const RoomCase& c = GetParam();
  Room room = room_on(c.screen);
  EXPECT_EQ(room.columns, c.columns);
  EXPECT_EQ(room.rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Screens, RoomOn,
                         testing::Values(RoomCase{{80, 24}, 75, 17}, RoomCase{{80, 25}, 75, 18},
                                         RoomCase{{60, 20}, 55, 13}, RoomCase{{40, 15}, 35, 8},
                                         RoomCase{{100, 30}, 95, 23}));

TEST(SmallestScreen, IsTheLimit) {
  EXPECT_FALSE(smaller_than_supported({40, 15}));
  EXPECT_TRUE(smaller_than_supported({39, 15}));
  EXPECT_TRUE(smaller_than_supported({40, 14}));
  EXPECT_FALSE(smaller_than_supported({200, 60}));
}

struct ShareCase {
  const char* what;
  int budget;
  std::vector<int> needs;
  std::vector<int> rows;
};

class ShareRows : public testing::TestWithParam<ShareCase> {};

TEST_P(ShareRows, SmallPartsWholeTheRestEvenly) {
  const ShareCase& c = GetParam();
  EXPECT_EQ(share_rows(c.budget, c.needs), c.rows) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareRows,
    testing::Values(ShareCase{"everything fits", 10, {3, 4}, {3, 4}},
                    ShareCase{"the small part keeps all it wants", 8, {2, 9}, {2, 6}},
                    ShareCase{"two large parts share, the first gets the odd row", 7, {9, 9}, {4, 3}},
                    ShareCase{"window order, not size order, for the odd row", 5, {9, 1, 9}, {2, 1, 2}},
                    ShareCase{"at least one row each", 1, {5, 5}, {1, 1}},
                    ShareCase{"a part that wants nothing still gets a row", 4, {0, 9}, {1, 3}},
                    ShareCase{"no parts", 5, {}, {}}));

}  // namespace
