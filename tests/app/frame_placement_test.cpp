// The main window's frame goes where the settings say, and what is kept
// from it comes back unchanged at the next showing.
#include <gtest/gtest.h>

#include <vector>

#include "app/FramePlacement.h"

namespace {

// A window system: it puts the inner area where asked (or, like some window
// managers, the frame there), then frames it with Margins (none: no window
// manager).
struct TScreen {
  QMargins Margins;
  bool PlacesTheFrame = false;
  QPoint Inner;  // where the inner area stands
  QPoint Frame() const { return Inner - QPoint(Margins.left(), Margins.top()); }

  void Show(TFramePlacement& P, QPoint Kept) {
    Inner = P.Show(Kept);
    if (PlacesTheFrame) Inner += QPoint(Margins.left(), Margins.top());
    if (Margins.isNull()) {
      P.Undecorated();
    } else if (std::optional<QPoint> to = P.Decorated(Margins, Inner)) {
      Inner = *to;
    }
  }
};

struct TCycleCase {
  const char* Name;
  QPoint Kept;                   // the settings' position at the first showing
  std::vector<QMargins> Frames;  // the margins at each showing
  bool PlacesTheFrame;
};

TEST(FramePlacement, TheFrameStandsWhereKeptAndWhatIsKeptDoesNotDrift) {
  const QMargins openbox(1, 20, 1, 5), thick(4, 30, 4, 4), none;
  const TCycleCase cases[] = {
      {"first start at the origin", {0, 0}, {openbox, openbox, openbox, openbox}, false},
      {"elsewhere", {123, 45}, {openbox, openbox, openbox}, false},
      {"on a screen left of the first", {-700, 50}, {openbox, openbox, openbox}, false},
      {"a manager that places the frame", {0, 0}, {openbox, openbox, openbox}, true},
      {"no window manager", {10, 20}, {none, none, none}, false},
      {"the frame changes between showings", {0, 0}, {openbox, thick, thick, openbox}, false},
  };
  for (const TCycleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFramePlacement p;
    TScreen screen;
    screen.PlacesTheFrame = c.PlacesTheFrame;
    QPoint kept = c.Kept;
    for (size_t i = 0; i < c.Frames.size(); ++i) {
      SCOPED_TRACE(i);
      screen.Margins = c.Frames[i];
      screen.Show(p, kept);
      EXPECT_EQ(screen.Frame(), c.Kept);
      EXPECT_FALSE(p.Waiting());
      kept = p.FrameOf(screen.Inner);  // hidden, or closed and started again
      EXPECT_EQ(kept, c.Kept);
    }
  }
}

TEST(FramePlacement, HiddenBeforeTheFrameCameKeepsThePositionShownAt) {
  TFramePlacement p;
  const QPoint inner = p.Show({0, 0});
  EXPECT_EQ(inner, QPoint(0, 0));  // no margins known yet
  EXPECT_TRUE(p.Waiting());
  EXPECT_EQ(p.FrameOf(inner), QPoint(0, 0));
  // Known from a former showing: the inner area goes below the title bar.
  ASSERT_EQ(p.Decorated({1, 20, 1, 5}, inner), QPoint(1, 20));
  EXPECT_EQ(p.Show({50, 60}), QPoint(51, 80));
  EXPECT_EQ(p.FrameOf({51, 80}), QPoint(50, 60));
}

TEST(FramePlacement, AWindowMovedBeforeItsFrameCameStaysWhereItWasMoved) {
  TFramePlacement p;
  p.Show({0, 0});
  // Dragged (or placed by the window manager) before the margins were known.
  EXPECT_EQ(p.Decorated({1, 20, 1, 5}, {300, 200}), std::nullopt);
  EXPECT_EQ(p.FrameOf({300, 200}), QPoint(299, 180));
  // Moved while waiting: its frame is where it now stands.
  p.Show({0, 0});
  EXPECT_EQ(p.FrameOf({101, 120}), QPoint(100, 100));
}

}  // namespace
