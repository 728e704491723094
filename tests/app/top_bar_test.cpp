// The top bar's links and battery gauge under the mouse: a link acts on a
// left click released on it (a double click is one click), the battery
// gauge owns its whole rectangle, and only the bar's own surface opens the
// data-exchange window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWindow>

#include "tests/app/MainWindowFixture.h"
#include "worker/DevProtocol.h"

namespace {

// What a click or a double click on the top bar brought about.
struct TEffects {
  int SetupShown = 0;   // the settings window asked for
  int Asked = 0;        // "Калибровать все каналы?"
  bool Hidden = false;  // the window went to the tray
  int PowerCommands = 0;
  int IOShown = 0;  // the data-exchange window asked for
};

std::ostream& operator<<(std::ostream& Os, const TEffects& E) {
  return Os << "{setup " << E.SetupShown << ", asked " << E.Asked << ", hidden " << E.Hidden
            << ", power " << E.PowerCommands << ", io " << E.IOShown << "}";
}

bool operator==(const TEffects& A, const TEffects& B) {
  return A.SetupShown == B.SetupShown && A.Asked == B.Asked && A.Hidden == B.Hidden &&
         A.PowerCommands == B.PowerCommands && A.IOShown == B.IOShown;
}

int CountOf(const TSimDevice& Sim, uint8_t Cmd) {
  int n = 0;
  for (const TSimRequest& r : Sim.Requests()) n += r.Cmd == Cmd;
  return n;
}

// How the mouse is used on a place of the bar.
enum class TGesture {
  Click,
  DoubleClick,
  RightClick,
  MiddleClick,
  RightDoubleClick,
  DragOff,  // pressed on the place, moved off it below, released there
};

// Starts the main window against the simulator, uses the mouse on Target
// (an object name, at its middle) or else on the bar's point At, as the
// window system reports it, and collects what followed until the device has
// answered a few more polls.
TEffects Gesture(const char* Target, QPoint At, TGesture G) {
  TEffects e;
  // Every level far below its threshold: "Авто" asks before it calibrates.
  TWindowRig rig([](TWindowRig& r) {
    std::array<uint8_t, 26> setup = r.Sim.Setup();
    for (int c = 0; c < 13; ++c) {
      setup[c] = 200;
      r.Sim.SetLevel(c, 30);
    }
    r.Sim.SetSetup(setup);
  });
  Messages::AskHook = [&](const QString&, const QString&) {
    ++e.Asked;
    return false;
  };
  TfrmVarnosk& w = *rig.Window;
  w.ShowSetup = [&] { ++e.SetupShown; };
  w.ShowIO = [&] { ++e.IOShown; };
  EXPECT_TRUE(rig.StartAndWaitForCharts());
  QWidget* bar = w.TopBar();
  QPoint at = At;
  if (*Target) {
    QWidget* t = bar->findChild<QWidget*>(Target);
    EXPECT_TRUE(t && t->isVisible()) << Target;
    if (!t) return e;
    at = t->geometry().center();
    // The device is on: a stray click on the power link would switch it off.
    if (t->objectName() == "lbPower") {
      EXPECT_EQ(static_cast<QLabel*>(t)->text(), QStringLiteral("Выключить"));
    }
  } else {
    EXPECT_EQ(bar->childAt(at), nullptr);
  }
  const QPoint inWindow = bar->mapTo(&w, at);
  const int powerBefore = CountOf(rig.Sim, DevCmd::Power);
  QWindow* win = w.windowHandle();
  switch (G) {
    case TGesture::Click:
      QTest::mouseClick(win, Qt::LeftButton, {}, inWindow);
      break;
    case TGesture::DoubleClick:
      QTest::mouseDClick(win, Qt::LeftButton, {}, inWindow);
      break;
    case TGesture::RightClick:
      QTest::mouseClick(win, Qt::RightButton, {}, inWindow);
      break;
    case TGesture::MiddleClick:
      QTest::mouseClick(win, Qt::MiddleButton, {}, inWindow);
      break;
    case TGesture::RightDoubleClick:
      QTest::mouseDClick(win, Qt::RightButton, {}, inWindow);
      break;
    case TGesture::DragOff: {
      const QPoint off = bar->mapTo(&w, QPoint(at.x(), bar->height() - 1));
      EXPECT_EQ(bar->childAt(bar->mapFrom(&w, off)), nullptr);
      QTest::mousePress(win, Qt::LeftButton, {}, inWindow);
      QTest::mouseMove(win, off);
      QTest::mouseRelease(win, Qt::LeftButton, {}, off);
      break;
    }
  }
  // A power request is carried out at the next poll: a few of them.
  const int polls = CountOf(rig.Sim, DevCmd::State);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(rig.Sim, DevCmd::State) >= polls + 4; }, 60000));
  e.PowerCommands = CountOf(rig.Sim, DevCmd::Power) - powerBefore;
  e.Hidden = !w.isVisible();
  return e;
}

struct TBarCase {
  const char* Name;
  const char* Target;  // object name of the child under the mouse; empty: the point At
  QPoint At;           // a point of the bar itself, on no child
  TEffects OnClick;    // what a single click does
  int IOOnDouble;      // how often a double click asks for the data-exchange window
};

void PrintTo(const TBarCase& C, std::ostream* Os) { *Os << C.Name; }

class TopBarDoubleClick : public testing::TestWithParam<TBarCase> {};

TEST_P(TopBarDoubleClick, ActsAsAClickAndOnlyTheBarOpensTheExchangeWindow) {
  const TBarCase& c = GetParam();
  const TEffects click = Gesture(c.Target, c.At, TGesture::Click);
  EXPECT_EQ(click, c.OnClick);
  TEffects dbl = Gesture(c.Target, c.At, TGesture::DoubleClick);
  EXPECT_EQ(dbl.IOShown, c.IOOnDouble);
  dbl.IOShown = 0;
  EXPECT_EQ(dbl, click);
}

// The battery gauge: cells at x 110, 120, 130 (10 x 14 at y 3), the tip at
// x 141, y 5 (6 x 10); its rectangle is x 110..146, y 3..16.
INSTANTIATE_TEST_SUITE_P(Targets, TopBarDoubleClick,
                         testing::Values(TBarCase{"Setup", "lbSetup", {}, {.SetupShown = 1}, 0},
                                         TBarCase{"Avto", "lbAvtocalibr", {}, {.Asked = 1}, 0},
                                         TBarCase{"Hide", "lbHide", {}, {.Hidden = true}, 0},
                                         TBarCase{"Power", "lbPower", {}, {.PowerCommands = 1}, 0},
                                         // The gauge has no click of its own, and no double click.
                                         TBarCase{"BatteryGauge", "stBat1", {}, {}, 0},
                                         TBarCase{"BatteryTip", "stBat3", {}, {}, 0},
                                         TBarCase{"SeamBeforeTip", "", {140, 9}, {}, 0},
                                         TBarCase{"SeamBeforeTipBottom", "", {140, 16}, {}, 0},
                                         TBarCase{"AboveTip", "", {143, 3}, {}, 0},
                                         TBarCase{"BelowTipCorner", "", {146, 16}, {}, 0},
                                         // Just off the gauge is the bar again.
                                         TBarCase{"RightOfGauge", "", {147, 9}, {}, 1},
                                         TBarCase{"BelowGauge", "", {140, 17}, {}, 1},
                                         TBarCase{"BarItself", "", {300, 9}, {}, 1}),
                         [](const testing::TestParamInfo<TBarCase>& I) {
                           return std::string(I.param.Name);
                         });

// Only a left click that is released on the link is its click: another
// button, or a press taken off the link before release, does nothing. Nor
// does the bar take a double click of another button for its own.
struct TIgnoredCase {
  const char* Name;
  const char* Target;  // empty: the bar's point At
  TGesture G;
  QPoint At = {};
};

void PrintTo(const TIgnoredCase& C, std::ostream* Os) { *Os << C.Name; }

class TopBarLinkIgnores : public testing::TestWithParam<TIgnoredCase> {};

TEST_P(TopBarLinkIgnores, AllButALeftClickReleasedOnTheLink) {
  const TIgnoredCase& c = GetParam();
  EXPECT_EQ(Gesture(c.Target, c.At, c.G), TEffects{});
}

INSTANTIATE_TEST_SUITE_P(
    Links, TopBarLinkIgnores,
    testing::Values(TIgnoredCase{"PowerRight", "lbPower", TGesture::RightClick},
                    TIgnoredCase{"PowerMiddle", "lbPower", TGesture::MiddleClick},
                    TIgnoredCase{"PowerDragOff", "lbPower", TGesture::DragOff},
                    TIgnoredCase{"SetupRight", "lbSetup", TGesture::RightClick},
                    TIgnoredCase{"SetupDragOff", "lbSetup", TGesture::DragOff},
                    TIgnoredCase{"HideMiddle", "lbHide", TGesture::MiddleClick},
                    TIgnoredCase{"AvtoDragOff", "lbAvtocalibr", TGesture::DragOff},
                    TIgnoredCase{"BarRightDouble", "", TGesture::RightDoubleClick, {300, 9}}),
    [](const testing::TestParamInfo<TIgnoredCase>& I) { return std::string(I.param.Name); });

}  // namespace
