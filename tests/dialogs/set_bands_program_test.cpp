// The program as started, against its simulated device: "Настройка" opens
// the settings window, its button opens the band window, and the charts
// follow the bands chosen there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/Program.h"
#include "app/ScopeWidget.h"
#include "app/dialogs/SetBandsWindow.h"
#include "app/dialogs/SetupWindow.h"

namespace {

template <typename T>
T* FindWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<T*>(w)) return f;
  return nullptr;
}

}  // namespace

TEST(BandsProgram, SettingsButtonOpensTheBandWindowAndTheChartsFollowIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const char* vars[] = {"VARNOSK_TARGET", "VARNOSK_SETUP_DIR", "VARNOSK_RUNTIME_DIR",
                        "XDG_CONFIG_HOME"};
  qputenv("VARNOSK_TARGET", "sim");
  qputenv("VARNOSK_SETUP_DIR", dir.path().toUtf8());
  qputenv("VARNOSK_RUNTIME_DIR", (dir.path() + "/run").toUtf8());
  qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
  Messages::ErrorHook = [](const QString&, const QString&) {};
  Messages::AskHook = [](const QString&, const QString&) { return false; };

  enum { Waiting, SettingsShown, BandsClosed, Done } phase = Waiting;
  bool bandsShown = false;
  QStringList titles;
  TProgramOptions opt;
  opt.OnWindowCreated = [&](TfrmVarnosk& w) {
    auto* t = new QTimer(&w);
    QObject::connect(t, &QTimer::timeout, &w, [&, t] {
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
          if (!setup || !setup->isVisible() || !bands) return;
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
            t->stop();
            w.close();
          }
          break;
        case Done:
          break;
      }
    });
    t->start(20);
    // Never hangs the test program.
    QTimer::singleShot(60000, &w, [&w] { w.close(); });
  };
  const int rc = RunProgram(*qobject_cast<QApplication*>(QCoreApplication::instance()), opt);
  for (const char* v : vars) qunsetenv(v);
  Messages::ErrorHook = nullptr;
  Messages::AskHook = nullptr;
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(bandsShown);
  EXPECT_EQ(phase, Done);
  EXPECT_EQ(titles, QStringList({"GSM850", "FM", "LTE450"}));
}
