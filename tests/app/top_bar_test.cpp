// The top bar's links and battery gauge under the mouse: a double click on
// a link is that link's click, and only the bar's own surface opens the
// data-exchange window.
#include <gtest/gtest.h>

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

struct TBarCase {
  const char* Name;
  const char* Target;  // object name of the child under the mouse; empty: the bar itself
  TEffects OnClick;    // what a single click does
  int IOOnDouble;      // how often a double click asks for the data-exchange window
};

void PrintTo(const TBarCase& C, std::ostream* Os) { *Os << C.Name; }

// Starts the main window against the simulator, clicks (or double clicks)
// the middle of Target with the mouse as the window system reports it, and
// collects what followed until the device has answered a few more polls.
TEffects ClickOn(const TBarCase& C, bool Double) {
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
  QPoint at(300, 9);  // no child there
  if (*C.Target) {
    QWidget* t = bar->findChild<QWidget*>(C.Target);
    EXPECT_TRUE(t && t->isVisible()) << C.Target;
    if (!t) return e;
    at = t->geometry().center();
  } else {
    EXPECT_EQ(bar->childAt(at), nullptr);
  }
  const QPoint inWindow = bar->mapTo(&w, at);
  const int powerBefore = CountOf(rig.Sim, DevCmd::Power);
  if (Double)
    QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, inWindow);
  else
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, inWindow);
  // A power request is carried out at the next poll: a few of them.
  const int polls = CountOf(rig.Sim, DevCmd::State);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(rig.Sim, DevCmd::State) >= polls + 4; }, 10000));
  e.PowerCommands = CountOf(rig.Sim, DevCmd::Power) - powerBefore;
  e.Hidden = !w.isVisible();
  return e;
}

class TopBarDoubleClick : public testing::TestWithParam<TBarCase> {};

TEST_P(TopBarDoubleClick, ActsAsAClickAndOnlyTheBarOpensTheExchangeWindow) {
  const TBarCase& c = GetParam();
  const TEffects click = ClickOn(c, false);
  EXPECT_EQ(click, c.OnClick);
  TEffects dbl = ClickOn(c, true);
  EXPECT_EQ(dbl.IOShown, c.IOOnDouble);
  dbl.IOShown = 0;
  EXPECT_EQ(dbl, click);
}

INSTANTIATE_TEST_SUITE_P(Targets, TopBarDoubleClick,
                         testing::Values(TBarCase{"Setup", "lbSetup", {.SetupShown = 1}, 0},
                                         TBarCase{"Avto", "lbAvtocalibr", {.Asked = 1}, 0},
                                         TBarCase{"Hide", "lbHide", {.Hidden = true}, 0},
                                         TBarCase{"Power", "lbPower", {.PowerCommands = 1}, 0},
                                         // The gauge has no click of its own.
                                         TBarCase{"BatteryGauge", "stBat1", {}, 0},
                                         TBarCase{"BatteryTip", "stBat3", {}, 0},
                                         TBarCase{"BarItself", "", {}, 1}),
                         [](const testing::TestParamInfo<TBarCase>& I) {
                           return std::string(I.param.Name);
                         });

}  // namespace
