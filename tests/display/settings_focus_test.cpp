// Under a window manager: when the band window, opened from the settings
// window, closes, the keys go to the settings window again, so Esc there
// hides it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <functional>

#include "app/dialogs/SetBandsWindow.h"
#include "app/dialogs/SetupWindow.h"
#include "tests/common/PumpUntil.h"
#include "tests/dialogs/ProgramOnSim.h"
#include "tests/display/WindowManager.h"

namespace {

// The window the window system gives the keys to.
bool HasTheKeys(QWidget* W) {
  return W && W->windowHandle() && QGuiApplication::focusWindow() == W->windowHandle();
}

struct TBandsClose {
  const char* Name;
  std::function<void(TfrmSetBands&)> Close;
};

void PrintTo(const TBandsClose& C, std::ostream* Os) { *Os << C.Name; }

class SettingsFocus : public testing::TestWithParam<TBandsClose> {
 protected:
  static void SetUpTestSuite() {
    Wm = new TChild;
    WmReady = StartWindowManager(*Wm);
  }
  static void TearDownTestSuite() {
    delete Wm;
    Wm = nullptr;
  }
  static TChild* Wm;
  static bool WmReady;
};

TChild* SettingsFocus::Wm = nullptr;
bool SettingsFocus::WmReady = false;

TEST_P(SettingsFocus, TheSettingsWindowHasTheKeysBackAfterTheBandWindow) {
  ASSERT_TRUE(WmReady) << "openbox did not start (scripts/setup.sh installs it)";
  enum { kStart, kSettingsShown, kBandsClosed, kEscSent, kDone } phase = kStart;
  std::string keysAfter;  // which window has the keys once the band window closed
  bool hidden = false;
  std::chrono::steady_clock::time_point since;
  const auto waited = [&](int Ms) {
    return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(Ms);
  };
  const int rc = RunProgramOnSim([&](TfrmVarnosk& w) {
    TfrmSetup* setup = FindWindow<TfrmSetup>();
    TfrmSetBands* bands = FindWindow<TfrmSetBands>();
    switch (phase) {
      case kStart:
        if (!w.StartDone() || w.Logic().ChartCount() != 13 || !HasTheKeys(&w)) return false;
        w.lbSetupClick();  // "Настройка"
        phase = kSettingsShown;
        return false;
      case kSettingsShown:
        if (!HasTheKeys(setup) || !bands) return false;
        // The band window is modal: it is closed from its own loop, once it
        // has the keys.
        QTimer::singleShot(0, bands, [&, bands] {
          PumpUntil([&] { return HasTheKeys(bands); });
          GetParam().Close(*bands);
        });
        setup->btnSetBands->click();  // returns once the band window is closed
        since = std::chrono::steady_clock::now();
        phase = kBandsClosed;
        return false;
      case kBandsClosed:
        // The keys settle somewhere (the window manager and the program
        // may both hand them on); give them time on a busy machine.
        if (!HasTheKeys(setup) && !waited(5000)) return false;
        for (QWidget* t : QApplication::topLevelWidgets())
          if (HasTheKeys(t)) keysAfter = t->metaObject()->className();
        // Where the window system sends a key: to the window with the keys.
        if (QWindow* f = QGuiApplication::focusWindow()) QTest::keyClick(f, Qt::Key_Escape);
        since = std::chrono::steady_clock::now();
        phase = kEscSent;
        return false;
      case kEscSent:
        hidden = !setup->isVisible();
        if (!hidden && !waited(1000)) return false;
        phase = kDone;
        return true;
      case kDone:
        return true;
    }
    return true;
  });
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(phase, kDone);
  EXPECT_EQ(keysAfter, "TfrmSetup");
  EXPECT_TRUE(hidden) << "Esc did not hide the settings window";
}

INSTANTIATE_TEST_SUITE_P(
    Closes, SettingsFocus,
    testing::Values(TBandsClose{"OK", [](TfrmSetBands& b) { b.btnOK->click(); }},
                    TBandsClose{"Esc",
                                [](TfrmSetBands& b) { QTest::keyClick(&b, Qt::Key_Escape); }}),
    [](const testing::TestParamInfo<TBandsClose>& I) { return std::string(I.param.Name); });

}  // namespace
