// The program as started, against its simulated device: "Настройка" opens
// the settings window, its button opens the band window, and the charts
// follow the bands chosen there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/ScopeWidget.h"
#include "app/dialogs/SetBandsWindow.h"
#include "app/dialogs/SetupWindow.h"
#include "tests/dialogs/ProgramOnSim.h"

namespace {

template <typename T>
T* FindWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<T*>(w)) return f;
  return nullptr;
}

}  // namespace

TEST(BandsProgram, SettingsButtonOpensTheBandWindowAndTheChartsFollowIt) {
  enum { Waiting, SettingsShown, BandsClosed, Done } phase = Waiting;
  bool bandsShown = false;
  QStringList titles;
  const int rc = RunProgramOnSim([&](TfrmVarnosk& w) {
    switch (phase) {
      case Waiting:
        if (w.StartDone() && w.Logic().ChartCount() == 13) {
          w.lbSetupClick();  // "Настройка"
          phase = SettingsShown;
        }
        break;
      case SettingsShown: {
        TfrmSetup* setup = FindWindow<TfrmSetup>();
        TfrmSetBands* bands = FindWindow<TfrmSetBands>();
        if (!setup || !setup->isVisible() || !bands) return false;
        // The band window is modal: it is worked from its own loop.
        QTimer::singleShot(0, bands, [&, bands] {
          bandsShown = bands->isVisible();
          for (int r = 1; r <= 10; ++r) bands->lvBands->item(r, 0)->setCheckState(Qt::Unchecked);
          bands->btnOK->click();
        });
        EXPECT_EQ(setup->btnSetBands->text(), QStringLiteral("Выбор частотных диапазонов..."));
        setup->btnSetBands->click();
        phase = BandsClosed;
        break;
      }
      case BandsClosed:
        if (w.Logic().ChartCount() == 3) {
          for (int i = 0; i < 3; ++i) titles << w.Scope(i)->Title();
          phase = Done;
        }
        break;
      case Done:
        break;
    }
    return phase == Done;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(bandsShown);
  EXPECT_EQ(phase, Done);
  EXPECT_EQ(titles, QStringList({"GSM850", "FM", "LTE450"}));
}
