// The main window's frame goes where the settings say and is as large as
// they say, and what is kept from it comes back unchanged at the next
// showing.
#include <gtest/gtest.h>

#include <vector>

#include "app/FramePlacement.h"

namespace {

const QSize kMinimum(400, 360);

QPoint TopLeft(const QMargins& M) { return QPoint(M.left(), M.top()); }

// A window system: it puts the inner area where asked (or, like some window
// managers, the frame there) at the size asked, then frames it with Margins
// (none: no window manager).
struct TScreen {
  QMargins Margins;
  bool PlacesTheFrame = false;
  QRect Inner;  // the inner area on the screen
  int Corrections = 0;
  QRect Frame() const { return Inner.marginsAdded(Margins); }

  void Ask(const QRect& R) {
    Inner = R;
    if (PlacesTheFrame) Inner.translate(TopLeft(Margins));
  }
  void Show(TFramePlacement& P, const QRect& Kept) {
    Ask(P.Show(Kept));
    Decorate(P);
  }
  void Decorate(TFramePlacement& P) {
    if (Margins.isNull()) {
      P.Undecorated();
    } else if (std::optional<QRect> to = P.Decorated(Margins, Inner)) {
      Ask(*to);
      ++Corrections;
    }
  }
};

struct TCycleCase {
  const char* Name;
  QRect Kept;                    // the settings' bounds at the first showing
  std::vector<QMargins> Frames;  // the margins at each showing
  bool PlacesTheFrame;
};

TEST(FramePlacement, TheFrameIsWhereAndAsLargeAsKeptAndWhatIsKeptDoesNotDrift) {
  const QMargins openbox(1, 20, 1, 5), thick(4, 30, 4, 4), none;
  const TCycleCase cases[] = {
      {"at the origin", {0, 0, 795, 581}, {openbox, openbox, openbox, openbox}, false},
      {"elsewhere, another size", {123, 45, 640, 480}, {openbox, openbox, openbox}, false},
      {"on a screen left of the first", {-700, 50, 500, 400}, {openbox, openbox, openbox}, false},
      {"a manager that places the frame", {0, 0, 640, 480}, {openbox, openbox, openbox}, true},
      {"no window manager", {10, 20, 640, 480}, {none, none, none}, false},
      {"the frame changes between showings",
       {0, 0, 640, 480},
       {openbox, thick, thick, openbox},
       false},
      {"the least size", {5, 5, 400, 360}, {openbox, thick, openbox}, false},
  };
  for (const TCycleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFramePlacement p(kMinimum);
    TScreen screen;
    screen.PlacesTheFrame = c.PlacesTheFrame;
    QRect kept = c.Kept;
    for (size_t i = 0; i < c.Frames.size(); ++i) {
      SCOPED_TRACE(i);
      screen.Margins = c.Frames[i];
      const int corrections = screen.Corrections;
      screen.Show(p, kept);
      EXPECT_EQ(screen.Frame(), c.Kept);
      // Corrected only when the margins were not known at the showing:
      // else the window shows as it should at once.
      const QMargins known = i > 0 ? c.Frames[i - 1] : none;
      EXPECT_EQ(screen.Corrections - corrections, c.Frames[i] != known ? 1 : 0);
      EXPECT_FALSE(p.Waiting());
      kept = p.FrameOf(screen.Inner);  // hidden, or closed and started again
      EXPECT_EQ(kept, c.Kept);
    }
  }
}

TEST(FramePlacement, TheFirstCorrectionIsTheOnlyOne) {
  TFramePlacement p(kMinimum);
  // Shown before any frame was known: the inner area is the whole.
  EXPECT_EQ(p.Show({100, 100, 640, 480}), QRect(100, 100, 640, 480));
  EXPECT_TRUE(p.Waiting());
  const std::optional<QRect> to = p.Decorated({1, 20, 1, 5}, {100, 100, 640, 480});
  EXPECT_EQ(to, QRect(101, 120, 638, 455));
  // Margins that come again, or change, while nothing is asked for move
  // nothing.
  EXPECT_EQ(p.Decorated({1, 20, 1, 5}, *to), std::nullopt);
  EXPECT_EQ(p.Decorated({4, 30, 4, 4}, *to), std::nullopt);
  EXPECT_EQ(p.FrameOf(*to), QRect(97, 90, 646, 489));
}

TEST(FramePlacement, HiddenBeforeTheFrameCameKeepsTheBoundsShownWith) {
  TFramePlacement p(kMinimum);
  const QRect inner = p.Show({0, 0, 640, 480});
  EXPECT_EQ(inner, QRect(0, 0, 640, 480));  // no margins known yet
  EXPECT_TRUE(p.Waiting());
  EXPECT_EQ(p.FrameOf(inner), QRect(0, 0, 640, 480));
  // Known from a former showing: the inner area goes below the title bar,
  // smaller by the frame.
  ASSERT_EQ(p.Decorated({1, 20, 1, 5}, inner), QRect(1, 20, 638, 455));
  EXPECT_EQ(p.Show({50, 60, 700, 500}), QRect(51, 80, 698, 475));
  EXPECT_EQ(p.FrameOf({51, 80, 698, 475}), QRect(50, 60, 700, 500));
}

TEST(FramePlacement, AWindowResizedBeforeItsFrameCameStaysSoAndOneOnlyMovedGoesWhereItBelongs) {
  const QMargins openbox(1, 20, 1, 5);
  struct TCase {
    const char* Name;
    QRect Now;                  // the inner area when the frame comes
    std::optional<QRect> Want;  // the correction
  } const cases[] = {
      {"moved", {300, 200, 640, 480}, QRect(1, 20, 638, 455)},
      {"resized", {0, 0, 700, 500}, std::nullopt},
      {"moved and resized", {300, 200, 700, 500}, std::nullopt},
      {"resized, standing where it belongs", {1, 20, 700, 500}, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFramePlacement p(kMinimum);
    p.Show({0, 0, 640, 480});
    // Dragged, placed by the window manager or seen in passing (where a
    // restore animation starts) before the margins were known.
    EXPECT_EQ(p.Decorated(openbox, c.Now), c.Want);
    const QRect now = c.Want.value_or(c.Now);
    EXPECT_EQ(p.FrameOf(now), now.marginsAdded(openbox));
    // Moved or resized while waiting: its frame is around it as it now is.
    p.Show({0, 0, 640, 480});
    EXPECT_EQ(p.FrameOf(c.Now.translated(1, 20)), c.Now.translated(1, 20).marginsAdded(openbox));
  }
}

TEST(FramePlacement, AWindowManagerMovingTheWindowAtItsShowingLeavesTheSizeAsKept) {
  const QMargins openbox(1, 20, 1, 5);
  struct TCase {
    const char* Name;
    QRect Kept;
    QPoint Moves;  // what the window manager does to every new window
    bool PlacesTheFrame;
  } const cases[] = {
      {"pulled left onto the screen", {1270, 800, 795, 581}, {-69, 0}, false},
      {"pushed below a panel", {100, 0, 640, 480}, {0, 30}, false},
      {"pulled, placing the frame", {1270, 800, 795, 581}, {-69, -4}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScreen screen;
    screen.Margins = openbox;
    screen.PlacesTheFrame = c.PlacesTheFrame;
    QRect kept = c.Kept;
    // Each start of the program learns the frame anew.
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE(start);
      TFramePlacement fresh(kMinimum);
      screen.Ask(fresh.Show(kept));
      screen.Inner.translate(c.Moves);
      screen.Decorate(fresh);
      EXPECT_EQ(screen.Frame().size(), c.Kept.size());
      kept = fresh.FrameOf(screen.Inner);
      EXPECT_EQ(kept, screen.Frame());
    }
  }
}

TEST(FramePlacement, TheDesignedSizeIsTheInnerAreasWithTheFrameAroundIt) {
  const QMargins openbox(1, 20, 1, 5);
  const QSize design(795, 581);
  {
    SCOPED_TRACE("a window manager");
    TFramePlacement p(kMinimum);
    TScreen screen;
    screen.Margins = openbox;
    screen.Ask(p.ShowDesigned({0, 0}, design));
    // Hidden before the frame came: shown again in the designed size.
    EXPECT_EQ(p.FrameOf(screen.Inner), QRect(QPoint(0, 0), design));
    screen.Decorate(p);
    EXPECT_EQ(screen.Inner, QRect(QPoint(1, 20), design));
    EXPECT_EQ(p.FrameOf(screen.Inner), QRect(0, 0, 797, 606));
  }
  {
    SCOPED_TRACE("a window manager that places the frame");
    TFramePlacement p(kMinimum);
    TScreen screen;
    screen.Margins = openbox;
    screen.PlacesTheFrame = true;
    screen.Ask(p.ShowDesigned({0, 0}, design));
    screen.Decorate(p);
    EXPECT_EQ(screen.Inner, QRect(QPoint(1, 20), design));
    EXPECT_EQ(p.FrameOf(screen.Inner), QRect(0, 0, 797, 606));
  }
  {
    SCOPED_TRACE("margins known from a former showing");
    TFramePlacement p(kMinimum);
    p.Decorated(openbox, {});
    EXPECT_EQ(p.ShowDesigned({10, 10}, design), QRect(QPoint(11, 30), design));
    EXPECT_EQ(p.FrameOf(QRect(QPoint(11, 30), design)), QRect(10, 10, 797, 606));
  }
  {
    SCOPED_TRACE("no window manager");
    TFramePlacement p(kMinimum);
    TScreen screen;
    screen.Ask(p.ShowDesigned({0, 0}, design));
    screen.Decorate(p);
    EXPECT_EQ(p.FrameOf(screen.Inner), QRect(QPoint(0, 0), design));
  }
}

TEST(FramePlacement, TheLeastSizeIsTheFrames) {
  TFramePlacement p(kMinimum);
  EXPECT_EQ(p.InnerMinimum(), kMinimum);  // no frame known
  // Kept smaller than the least size: shown at the least size.
  EXPECT_EQ(p.Show({0, 0, 100, 50}).size(), kMinimum);
  p.Decorated({1, 20, 1, 5}, {0, 0, 400, 360});
  EXPECT_EQ(p.InnerMinimum(), QSize(398, 335));
  EXPECT_EQ(p.Show({0, 0, 399, 10}), QRect(1, 20, 398, 335));
  // A frame larger than the least size leaves no inner least size.
  p.Decorated({300, 20, 300, 5}, {0, 0, 398, 335});
  EXPECT_EQ(p.InnerMinimum(), QSize(0, 335));
}

}  // namespace
