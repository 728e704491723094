// The frame's bounds from the settings, put on a screen when shown.
#include <gtest/gtest.h>

#include <limits>

#include "app/WindowBounds.h"

// Each case gives saved bounds and a screen list; a frame already on a screen is kept, others
// move, and shrink only when larger than the screen, to lie wholly on the screen they are nearest.
TEST(FitToScreens, KeepsAFrameOnAScreenAndPutsOthersWhollyOnTheOneTheyAreNearest) {
  struct Case {
    const char* name;
    // The fields are int32_t so the cases can hold that type's lowest and highest values.
    int32_t left, top, width, height;
    std::vector<QRect> screens;
    QRect want;
  };
  const std::vector<QRect> one{{0, 0, 1920, 1080}};
  // A second screen left of the first, lower, with a panel at its top.
  const std::vector<QRect> two{{0, 0, 1920, 1080}, {-1280, 230, 1280, 994}};
  // A panel of 30 pixels at the top of the screen.
  const std::vector<QRect> panel{{0, 30, 1280, 870}};
  // With no screen the frame is kept, except that the no-screen cases expect coordinates and sizes
  // within ±big and sizes of at least the least size.
  const std::vector<QRect> none;
  constexpr int32_t lo = std::numeric_limits<int32_t>::min();
  constexpr int32_t hi = std::numeric_limits<int32_t>::max();
  // 16777215, the bound the last two cases expect.
  constexpr int32_t big = (1 << 24) - 1;
  // For "bottom right corner off", 1270 + 797 passes 1920, so left becomes 1920 - 797 = 1123, and
  // 800 + 606 passes 1080, so top becomes 1080 - 606 = 474.
  const Case cases[] = {
      {"inside", 40, 50, 600, 450, one, QRect(40, 50, 600, 450)},
      {"filling the screen", 0, 0, 1920, 1080, one, QRect(0, 0, 1920, 1080)},
      {"on the left screen", -1000, 300, 795, 581, two, QRect(-1000, 300, 795, 581)},
      {"above the screen", -50, -50, 795, 581, one, QRect(0, 0, 795, 581)},
      {"title bar under a panel", 100, 10, 795, 581, panel, QRect(100, 30, 795, 581)},
      {"right part off the screen", 1800, 100, 795, 581, one, QRect(1125, 100, 795, 581)},
      {"bottom right corner off", 1270, 800, 797, 606, one, QRect(1123, 474, 797, 606)},
      {"larger than the screen", 200, 300, 3000, 3000, one, QRect(0, 0, 1920, 1080)},
      {"one pixel on the screen", -794, 0, 795, 581, one, QRect(0, 0, 795, 581)},
      {"just right of the screen", 1920, 0, 795, 581, one, QRect(1125, 0, 795, 581)},
      {"mostly on the left screen", -600, 400, 795, 581, two, QRect(-795, 400, 795, 581)},
      {"mostly on the right screen", -100, 400, 795, 581, two, QRect(0, 400, 795, 581)},
      {"above the left screen", -1000, 0, 795, 581, two, QRect(-1000, 230, 795, 581)},
      {"left of both screens", -3000, 500, 795, 581, two, QRect(-1280, 500, 795, 581)},
      {"far away", -2000000000, 0, 795, 581, one, QRect(0, 0, 795, 581)},
      {"at the end of the integers", 2147483000, 2147483000, 795, 581, one,
       QRect(1125, 499, 795, 581)},
      {"smaller than the least size, in the corner", 1900, 1060, 10, 10, one,
       QRect(1520, 720, 400, 360)},
      {"negative size", 10, 20, -5, -7, one, QRect(10, 20, 400, 360)},
      {"lowest integers", lo, lo, lo, lo, one, QRect(0, 0, 400, 360)},
      {"no screen: kept", 40, 50, 600, 450, none, QRect(40, 50, 600, 450)},
      {"no screen: lowest integers", lo, lo, lo, lo, none, QRect(-big, -big, 400, 360)},
      {"no screen: highest integers", hi, hi, hi, hi, none, QRect(big, big, big, big)},
  };
  // 400x360 is the least size: the too small, negative and lowest sizes all come out as 400x360.
  for (const Case& c : cases)
    EXPECT_EQ(FitToScreens(c.left, c.top, c.width, c.height, c.screens, QSize(400, 360)), c.want)
        << c.name;
}
