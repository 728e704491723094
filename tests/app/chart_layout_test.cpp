// Display order and chart grid.
#include <gtest/gtest.h>

#include "app/ChartLayout.h"

namespace {
// The identity order 0 to n-1, so position i holds channel i.
std::vector<int> Iota(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}
}  // namespace

// Channels are sorted by key, smallest first, with a stable tie order. For {5, 0, 3}, key 0 is
// channel 1, key 3 is channel 2 and key 5 is channel 0, giving {1, 2, 0}. In {2, 2, 1}, channel 2
// comes first, then the tied channels 0 and 1 in their own order.
TEST(DisplayOrder, SmallestKeyFirstAndTiesKeepChannelOrder) {
  struct Case {
    std::vector<int> keys;
    std::vector<int> order;
  };
  const Case cases[] = {
      {{5, 0, 3}, {1, 2, 0}},
      {{2, 2, 1}, {2, 0, 1}},
      {{}, {}},
      // The default band order over the 13 bands in band order.
      {{0, 5, 1, 3, 2, 6, 10, 9, 4, 8, 7, 11, 12}, {0, 2, 4, 3, 8, 1, 5, 10, 9, 7, 6, 11, 12}},
      // Keys of 255 and more still take a place (after the smaller ones).
      {{300, 255, 1}, {2, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayOrder(c.keys), c.order);
}

// 22 equal keys still give only 13 positions, and those are the first 13 channels.
TEST(DisplayOrder, AtMostThirteenPositions) {
  std::vector<int> keys(22, 7);
  auto order = DisplayOrder(keys);
  EXPECT_EQ(order, Iota(13));
}

// The rows are n / perRow rounded up, each 1 / rows high. Charts in a short last row share the
// full width. For 5 by 2 that gives 3 rows of 1/3, and the fifth chart is 1 wide. A perRow above n
// puts everything in one row.
TEST(GridLayout, RowsAndColumnsAsFractions) {
  struct Rect {
    long double top, left, height, width;
  };
  struct Case {
    const char* name;
    int n, perRow;
    std::vector<Rect> want;  // by channel, order = identity
  };
  const long double t = 1.0L / 3;
  const Case cases[] = {
      {"5 by 2",
       5,
       2,
       {{0, 0, t, .5L}, {0, .5L, t, .5L}, {t, 0, t, .5L}, {t, .5L, t, .5L}, {2 * t, 0, t, 1}}},
      {"3 by 13", 3, 13, {{0, 0, 1, t}, {0, t, 1, t}, {0, 2 * t, 1, t}}},
      {"4 by 1",
       4,
       1,
       {{0, 0, .25L, 1}, {.25L, 0, .25L, 1}, {.5L, 0, .25L, 1}, {.75L, 0, .25L, 1}}},
      {"1 by 0 (damaged)", 1, 0, {{0, 0, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pos = GridLayout(Iota(c.n), c.n, c.perRow);
    ASSERT_EQ(int(pos.size()), c.n);
    for (int i = 0; i < c.n; ++i) {
      EXPECT_DOUBLE_EQ(double(pos[i].Top), double(c.want[i].top)) << i;
      EXPECT_DOUBLE_EQ(double(pos[i].Left), double(c.want[i].left)) << i;
      EXPECT_DOUBLE_EQ(double(pos[i].Height), double(c.want[i].height)) << i;
      EXPECT_DOUBLE_EQ(double(pos[i].Width), double(c.want[i].width)) << i;
    }
  }
}

// 13 charts at 4 a row need 4 rows of 0.25. Results are indexed by channel. Channel 1 is position
// 5 in the order, so it sits in row 5 / 4 = 1, column 5 % 4 = 1.
TEST(GridLayout, ThirteenByFourFollowsTheDisplayOrder) {
  std::vector<int> order = {0, 2, 4, 3, 8, 1, 5, 10, 9, 7, 6, 11, 12};
  auto pos = GridLayout(order, 13, 4);
  // Position 12 (channel 12) is alone in the fourth row.
  EXPECT_DOUBLE_EQ(double(pos[12].Top), 0.75);
  EXPECT_DOUBLE_EQ(double(pos[12].Width), 1.0);
  // Position 5 is channel 1: row 1, column 1.
  EXPECT_DOUBLE_EQ(double(pos[1].Top), 0.25);
  EXPECT_DOUBLE_EQ(double(pos[1].Left), 0.25);
}

// Left and width are each rounded by themselves. 800 / 3 = 266.67 gives a width of 267, while 2/3
// of 800 = 533.33 gives a left of 533. Top is shifted by the 18 passed in.
TEST(ScopeRect, EachValueRoundedByItselfHalvesToEven) {
  TScopePos third{0, 0, 1, 1.0L / 3};
  // 800 wide, three in a row: widths 267, lefts 0, 267, 533.
  for (int j = 0; j < 3; ++j) {
    TScopePos p = third;
    p.Left = j / 3.0L;
    QRect r = ScopeRect(p, 800, 300, 18);
    EXPECT_EQ(r.width(), 267);
    EXPECT_EQ(r.left(), (std::array<int, 3>{0, 267, 533}[j]));
    EXPECT_EQ(r.top(), 18);
  }
  struct Case {
    long double v;
    int want;
  };
  for (Case c : {Case{0.5L, 0}, Case{1.5L, 2}, Case{2.5L, 2}, Case{-0.5L, 0}, Case{-1.5L, -2},
                 Case{2.4999L, 2}})
    EXPECT_EQ(RoundHalfEven(c.v), c.want) << double(c.v);
  // Half a pixel on an odd height: 5 * 0.5 = 2.5 -> 2; 7 * 0.5 = 3.5 -> 4.
  EXPECT_EQ(ScopeRect({0.5L, 0, 0.5L, 1}, 10, 5, 0).height(), 2);
  EXPECT_EQ(ScopeRect({0.5L, 0, 0.5L, 1}, 10, 7, 0).height(), 4);
}
