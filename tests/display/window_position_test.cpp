// The main window under a window manager: the settings' Top, Left, Width
// and Height are the rectangle of its frame, title bar included, on the
// screen; a first start opens it at the origin in its designed inner size,
// and the bounds kept at the end come back unchanged at the next start and
// after hiding. What is looked at is what the X server says about the
// window and the frame the manager put around it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "app/SetupFile.h"
#include "tests/common/BandCaptions.h"
#include "tests/common/ChildProcess.h"
#include "tests/dialogs/ProgramOnSim.h"
#include "tests/display/WindowManager.h"

namespace {

// The window as the X server has it: the frame is the window's ancestor
// just below the root (the window itself when nothing framed it).
struct TOnScreen {
  QRect Frame;
  QRect Inner;  // the window's own area, in screen coordinates
  bool Decorated = false;
};

std::optional<TOnScreen> OnScreen(xcb_connection_t* C, xcb_window_t W) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(C)).data->root;
  xcb_window_t top = W;
  for (;;) {
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> t(
        xcb_query_tree_reply(C, xcb_query_tree(C, top), nullptr), &std::free);
    if (!t) return std::nullopt;
    if (t->parent == root || t->parent == XCB_WINDOW_NONE) break;
    top = t->parent;
  }
  using TGeometry = std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>;
  TGeometry g(xcb_get_geometry_reply(C, xcb_get_geometry(C, top), nullptr), &std::free);
  TGeometry own(xcb_get_geometry_reply(C, xcb_get_geometry(C, W), nullptr), &std::free);
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> in(
      xcb_translate_coordinates_reply(C, xcb_translate_coordinates(C, W, root, 0, 0), nullptr),
      &std::free);
  if (!g || !own || !in) return std::nullopt;
  const int b = 2 * g->border_width;
  return TOnScreen{QRect(g->x, g->y, g->width + b, g->height + b),
                   QRect(in->dst_x, in->dst_y, own->width, own->height), top != W};
}

class WindowPosition : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A window manager of our own on the test's display; its start command
    // says when it manages the screen.
    Wm = new TChild;
    WmReady = StartWindowManager(*Wm);
    X = xcb_connect(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    if (X) xcb_disconnect(X);
    X = nullptr;
    delete Wm;
    Wm = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(WmReady) << "openbox did not start (scripts/setup.sh installs it)";
    ASSERT_FALSE(xcb_connection_has_error(X));
    // A desktop with a tray: "Скрыть" hides, and showing places the window
    // again.
    TfrmVarnosk::TrayAvailable = [] { return true; };
  }
  void TearDown() override { TfrmVarnosk::TrayAvailable = nullptr; }

  static std::optional<TOnScreen> Seen(TfrmVarnosk& W) {
    if (!W.isVisible() || !W.windowHandle()) return std::nullopt;
    return OnScreen(X, xcb_window_t(W.winId()));
  }
  // What the X server shows of W now; Last keeps the last it showed, for
  // the report.
  static std::optional<TOnScreen> Look(TfrmVarnosk& W, std::optional<TOnScreen>& Last) {
    std::optional<TOnScreen> now = Seen(W);
    if (now) Last = now;
    return now;
  }
  // Framed, with the frame at Frame.
  static bool FramedAt(const std::optional<TOnScreen>& S, QPoint Frame) {
    return Framed(S) && S->Frame.topLeft() == Frame;
  }
  // Framed, the frame's rectangle being Frame.
  static bool FramedAs(const std::optional<TOnScreen>& S, const QRect& Frame) {
    return Framed(S) && S->Frame == Frame;
  }
  // The window has done looking for its frame, and where it stands and the
  // frame around it are, to the window, what the X server shows: a hide or
  // close now keeps what is on the screen. (The window hears of the X
  // server's changes only later; and QWidget::frameGeometry() takes the
  // margins only at a move or resize, so a window shown again where it was
  // can keep those it had while unframed.)
  static bool Knows(TfrmVarnosk& W, const std::optional<TOnScreen>& S) {
    if (!S || W.LooksForFrame()) return false;
    const QMargins frame(S->Inner.left() - S->Frame.left(), S->Inner.top() - S->Frame.top(),
                         S->Frame.right() - S->Inner.right(),
                         S->Frame.bottom() - S->Inner.bottom());
    return W.geometry() == S->Inner && W.windowHandle()->frameMargins() == frame;
  }
  // Framed as Frame, and the window knows it stands so.
  static bool Settled(TfrmVarnosk& W, const std::optional<TOnScreen>& S, const QRect& Frame) {
    return FramedAs(S, Frame) && Knows(W, S);
  }
  // The window manager has put its frame around the window: the title bar
  // above the inner area. (While it takes the window, the frame is still
  // smaller than the window.)
  static bool Framed(const std::optional<TOnScreen>& S) {
    return S && S->Decorated && S->Frame.contains(S->Inner) && S->Inner.y() > S->Frame.y();
  }

  static TChild* Wm;
  static bool WmReady;
  static xcb_connection_t* X;
};

TChild* WindowPosition::Wm = nullptr;
bool WindowPosition::WmReady = false;
xcb_connection_t* WindowPosition::X = nullptr;

// One run of the program: steps done one after the other, each called
// every 20 ms until it says it is done; the program then ends. Returns how
// many steps were done.
int RunSteps(const QString& Dir, std::vector<std::function<bool(TfrmVarnosk&)>> Steps) {
  size_t done = 0;
  const int rc = RunProgramOnSim(
      [&](TfrmVarnosk& w) {
        while (done < Steps.size() && Steps[done](w)) ++done;
        return done == Steps.size();
      },
      Dir);
  EXPECT_EQ(rc, 0);
  return int(done);
}

TAppSetup Saved(const QString& Dir) {
  TAppSetup s;
  EXPECT_EQ(LoadAppSetup(Dir + "/Setup", TAppSetup{}, s), TSetupLoad::Loaded);
  return s;
}

TEST_F(WindowPosition, AFirstStartOpensAtTheOriginInTheDesignedSizeAndKeepsItsFrame) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QSize design(795, 581);
  QImage shot;
  std::optional<QRect> kept;  // after the first run
  // Without settings, then twice with those the first run kept.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    std::optional<TOnScreen> seen;
    const int done =
        RunSteps(dir.path(), {[&](TfrmVarnosk& w) {
                   const std::optional<TOnScreen> now = Look(w, seen);
                   if (!FramedAt(now, {0, 0}) || now->Inner.size() != design) return false;
                   if (!Knows(w, now)) return false;
                   if (run > 0) return true;
                   QScreen* sc = w.screen();
                   const QRect f = now->Frame;
                   shot = sc->grabWindow(0, 0, 0, f.right() + 20, f.bottom() + 20).toImage();
                   return true;
                 }});
    ASSERT_TRUE(seen) << "the window never showed";
    EXPECT_EQ(done, 1) << "the frame stayed at " << seen->Frame.x() << "," << seen->Frame.y()
                       << ", the inner area " << seen->Inner.width() << " x "
                       << seen->Inner.height();
    EXPECT_TRUE(seen->Decorated);
    EXPECT_EQ(seen->Frame.topLeft(), QPoint(0, 0));
    EXPECT_EQ(seen->Inner.size(), design);
    // The title bar is above the inner area, on the screen.
    EXPECT_GT(seen->Inner.y(), 0);
    // Kept: the designed inner size with the frame around it.
    const TAppSetup s = Saved(dir.path());
    const QRect saved(s.Left, s.Top, s.Width, s.Height);
    EXPECT_EQ(saved, seen->Frame);
    EXPECT_GT(s.Height, design.height());
    if (!kept) kept = saved;
    EXPECT_EQ(saved, *kept);
    if (done != 1) break;
  }
  shot.save(QStringLiteral("window_first_start.png"));
}

TEST_F(WindowPosition, KeptBoundsAreTheFramesAndComeBackUnchanged) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // At the origin, and not the designed size.
  TAppSetup mine = DefaultAppSetup(DefaultBandCaptions(), 640, 480);
  ASSERT_TRUE(SaveAppSetup(dir.path() + "/Setup", mine));

  struct TRun {
    const char* Name;
    QRect Frame;                  // the frame's rectangle at the start
    std::optional<QRect> MoveTo;  // where and how large the user then makes it
  };
  const QRect origin(0, 0, 640, 480), moved(200, 150, 700, 500);
  const TRun runs[] = {
      {"first", origin, std::nullopt}, {"second: moved and resized", origin, moved},
      {"third", moved, std::nullopt},  {"fourth: back to the origin", moved, origin},
      {"fifth", origin, std::nullopt},
  };
  QImage shot;
  for (const TRun& r : runs) {
    SCOPED_TRACE(r.Name);
    const QRect end = r.MoveTo.value_or(r.Frame);
    std::optional<TOnScreen> seen;
    int exposedTicks = 0;
    std::vector<std::function<bool(TfrmVarnosk&)>> steps = {
        [&](TfrmVarnosk& w) { return Settled(w, Look(w, seen), r.Frame); },
        [&](TfrmVarnosk& w) {
          if (r.MoveTo) {
            // As a drag does: the window manager moves and sizes the frame.
            const QPoint offset = seen->Inner.topLeft() - seen->Frame.topLeft();
            const QSize frame = seen->Frame.size() - seen->Inner.size();
            w.setGeometry(QRect(r.MoveTo->topLeft() + offset, r.MoveTo->size() - frame));
          }
          return true;
        },
        [&](TfrmVarnosk& w) { return Settled(w, Look(w, seen), end); },
        // To the tray and back: the frame comes back as it was.
        [&](TfrmVarnosk& w) {
          w.lbHideClick();
          return true;
        },
        [&](TfrmVarnosk& w) {
          if (w.isVisible()) return false;
          w.mnuTrayShowClick();
          return true;
        },
        [&](TfrmVarnosk& w) {
          if (!Settled(w, Look(w, seen), end)) return false;
          if (r.MoveTo || r.Frame != origin) return true;
          // A picture once the charts are there and a few ticks after the
          // window is exposed again (the picture is no check).
          if (w.Logic().ChartCount() != 13 || !w.windowHandle()->isExposed()) return false;
          if (++exposedTicks < 5) return false;
          shot = w.screen()->grabWindow(0, 0, 0, 700, 560).toImage();
          return true;
        },
    };
    const int done = RunSteps(dir.path(), steps);
    ASSERT_TRUE(seen) << "the window never showed";
    const QRect f = seen->Frame;
    EXPECT_EQ(done, int(steps.size()))
        << "frame at " << f.x() << "," << f.y() << ", " << f.width() << " x " << f.height();
    const TAppSetup s = Saved(dir.path());
    EXPECT_EQ(QRect(s.Left, s.Top, s.Width, s.Height), end);
    if (done != int(steps.size())) break;
  }
  shot.save(QStringLiteral("window_at_origin_other_size.png"));
}

TEST_F(WindowPosition, TheFrameGetsNoSmallerThanTheLeastSize) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::optional<TOnScreen> seen;
  const int done =
      RunSteps(dir.path(), {
                               [&](TfrmVarnosk& w) {
                                 const std::optional<TOnScreen> now = Look(w, seen);
                                 return FramedAt(now, {0, 0}) && Knows(w, now);
                               },
                               [&](TfrmVarnosk& w) {
                                 w.resize(100, 100);
                                 return true;
                               },
                               [&](TfrmVarnosk& w) {
                                 const std::optional<TOnScreen> now = Look(w, seen);
                                 return now && now->Frame.width() < 500 && Knows(w, now);
                               },
                           });
  ASSERT_TRUE(seen) << "the window never showed";
  EXPECT_EQ(done, 3);
  EXPECT_EQ(seen->Frame, QRect(0, 0, 400, 360));
  const TAppSetup s = Saved(dir.path());
  EXPECT_EQ(QRect(s.Left, s.Top, s.Width, s.Height), QRect(0, 0, 400, 360));
}

// Settings kept with the frame Frame and the window state State.
void Keep(const QString& Dir, const QRect& Frame, uint8_t State = 0, bool StartHide = false) {
  TAppSetup s = DefaultAppSetup(DefaultBandCaptions(), Frame.width(), Frame.height());
  s.Left = Frame.x();
  s.Top = Frame.y();
  s.WindowState = State;
  s.StartHide = StartHide;
  ASSERT_TRUE(SaveAppSetup(Dir + "/Setup", s));
}

TEST_F(WindowPosition, AMaximisedOrMinimisedStartReturnsToTheKeptFrame) {
  const QRect kept(200, 100, 795, 581);
  struct TCase {
    const char* Name;
    uint8_t State;
    Qt::WindowState Qt;
  } const cases[] = {{"maximised", 2, Qt::WindowMaximized}, {"minimised", 1, Qt::WindowMinimized}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Keep(dir.path(), kept, c.State);
    // Closed in that state: what was kept stays, with the state.
    std::optional<TOnScreen> seen;
    EXPECT_EQ(RunSteps(dir.path(), {[&](TfrmVarnosk& w) {
                         const std::optional<TOnScreen> now = Look(w, seen);
                         return (w.windowState() & c.Qt) && (c.State == 1 || Framed(now));
                       }}),
              1);
    TAppSetup s = Saved(dir.path());
    EXPECT_EQ(QRect(s.Left, s.Top, s.Width, s.Height), kept);
    EXPECT_EQ(s.WindowState, c.State);
    // Then shown normal by the user, once the window has stopped looking for
    // its frame (and, maximised, stands so as the window manager shows it:
    // the user can only click what it shows): the frame stands where it was
    // kept, as large, and that is kept. Also when the window manager is
    // busy: it answers only after the window has looked at itself a few
    // times.
    for (bool busy : {false, true}) {
      SCOPED_TRACE(busy ? "busy window manager" : "window manager answering at once");
      bool stopped = false;
      int looks = 0;
      const int done =
          RunSteps(dir.path(), {[&](TfrmVarnosk& w) {
                                  const std::optional<TOnScreen> now = Look(w, seen);
                                  if (!(w.windowState() & c.Qt)) return false;
                                  if (w.LooksForFrame()) return false;
                                  return c.State == 1 || (Framed(now) && Knows(w, now));
                                },
                                [&](TfrmVarnosk& w) {
                                  stopped = busy && ::kill(Wm->Pid, SIGSTOP) == 0;
                                  w.setWindowState(Qt::WindowNoState);
                                  return true;
                                },
                                // The window's frame wait ticks as often as these
                                // steps: it has looked meanwhile.
                                [&](TfrmVarnosk&) {
                                  if (stopped && ++looks < 5) return false;
                                  if (stopped) ::kill(Wm->Pid, SIGCONT);
                                  stopped = false;
                                  return true;
                                },
                                [&](TfrmVarnosk& w) { return Settled(w, Look(w, seen), kept); }});
      if (stopped) ::kill(Wm->Pid, SIGCONT);
      ASSERT_TRUE(seen) << "the window never showed";
      const QRect f = seen->Frame;
      EXPECT_EQ(done, 4) << "frame at " << f.x() << "," << f.y() << ", " << f.width() << " x "
                         << f.height();
      s = Saved(dir.path());
      EXPECT_EQ(QRect(s.Left, s.Top, s.Width, s.Height), kept);
      EXPECT_EQ(s.WindowState, 0);
      // Kept normal now: started in that state again for the next round.
      Keep(dir.path(), kept, c.State);
    }
  }
}

TEST_F(WindowPosition, AFrameOffTheScreenIsPutOnItAndKeptSoAtItsSize) {
  const QRect screen(0, 0, 1280, 1024);  // the test display's
  struct TCase {
    const char* Name;
    QRect Kept;
    QRect Shown;
  } const cases[] = {
      {"title bar above the screen", {-50, -50, 795, 581}, {0, 0, 795, 581}},
      {"larger than the screen", {200, 300, 3000, 3000}, screen},
      {"bottom right corner off", {1270, 800, 795, 581}, {485, 443, 795, 581}},
      {"on the screen", {100, 200, 700, 500}, {100, 200, 700, 500}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Keep(dir.path(), c.Kept);
    // Twice: what the first start keeps comes back as it is.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      std::optional<TOnScreen> seen;
      const int done = RunSteps(
          dir.path(), {[&](TfrmVarnosk& w) { return Settled(w, Look(w, seen), c.Shown); }});
      ASSERT_TRUE(seen) << "the window never showed";
      const QRect f = seen->Frame;
      EXPECT_EQ(done, 1) << "frame at " << f.x() << "," << f.y() << ", " << f.width() << " x "
                         << f.height();
      const TAppSetup s = Saved(dir.path());
      EXPECT_EQ(QRect(s.Left, s.Top, s.Width, s.Height), c.Shown);
      if (done != 1) break;
    }
  }
}

TEST_F(WindowPosition, HiddenAtItsStartTheWindowKeepsTheFrameAskedFor) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QRect kept(300, 200, 700, 500);
  Keep(dir.path(), kept, 0, true);
  std::optional<TOnScreen> seen;
  const int done =
      RunSteps(dir.path(), {[&](TfrmVarnosk& w) { return w.StartDone() && !w.isVisible(); },
                            [&](TfrmVarnosk& w) {
                              w.mnuTrayShowClick();
                              return true;
                            },
                            [&](TfrmVarnosk& w) { return Settled(w, Look(w, seen), kept); }});
  ASSERT_TRUE(seen) << "the window never showed again";
  const QRect f = seen->Frame;
  EXPECT_EQ(done, 3) << "frame at " << f.x() << "," << f.y() << ", " << f.width() << " x "
                     << f.height();
  const TAppSetup s = Saved(dir.path());
  EXPECT_EQ(QRect(s.Left, s.Top, s.Width, s.Height), kept);
}

}  // namespace
