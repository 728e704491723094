// The window bounds from the settings, fitted to the desktop when shown.
#include <gtest/gtest.h>

#include <limits>

#include "app/WindowBounds.h"

TEST(FitToDesktop, KeepsReachableBoundsAndBringsBackOthers) {
  struct Case {
    const char* name;
    int32_t left, top, width, height;
    QRect desktop;
    QRect want;
  };
  const QRect one(0, 0, 1920, 1080);
  const QRect two(-1280, 0, 3200, 1080);  // a second screen left of the first
  const QRect none;                       // no screen at all
  constexpr int32_t lo = std::numeric_limits<int32_t>::min();
  constexpr int32_t hi = std::numeric_limits<int32_t>::max();
  constexpr int32_t big = (1 << 24) - 1;
  const Case cases[] = {
      {"inside", 40, 50, 600, 450, one, QRect(40, 50, 600, 450)},
      {"partly outside", 1800, 1000, 795, 581, one, QRect(1800, 1000, 795, 581)},
      {"one pixel on the desktop", -794, 0, 795, 581, one, QRect(-794, 0, 795, 581)},
      {"larger than the desktop", 0, 0, 100000, 100000, one, QRect(0, 0, 1920, 1080)},
      {"just right of the desktop", 1920, 0, 795, 581, one, QRect(0, 0, 795, 581)},
      {"far away", -2000000000, 0, 795, 581, one, QRect(0, 0, 795, 581)},
      {"at the end of the integers", 2147483000, 2147483000, 795, 581, one, QRect(0, 0, 795, 581)},
      {"on the left screen", -1000, 100, 795, 581, two, QRect(-1000, 100, 795, 581)},
      {"left of both screens", -3000, 100, 795, 581, two, QRect(-1280, 0, 795, 581)},
      {"negative size", 10, 20, -5, -7, one, QRect(10, 20, 0, 0)},
      {"size at the lowest integer", 0, 0, lo, lo, one, QRect(0, 0, 0, 0)},
      {"size at the lowest integer, far left", lo, lo, lo, lo, one, QRect(0, 0, 0, 0)},
      {"no screen: kept", 40, 50, 600, 450, none, QRect(40, 50, 600, 450)},
      {"no screen: lowest integers", lo, lo, lo, lo, none, QRect(-big, -big, 0, 0)},
      {"no screen: highest integers", hi, hi, hi, hi, none, QRect(big, big, big, big)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitToDesktop(c.left, c.top, c.width, c.height, c.desktop), c.want) << c.name;
}
