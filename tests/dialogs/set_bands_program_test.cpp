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
#include "sim/SimDevice.h"
#include "sim/SimTcpServer.h"
#include "tests/dialogs/ProgramOnSim.h"
#include "worker/DevProtocol.h"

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

// The program's teardown ends polling for good. Quit while the band window
// is open, with two commands still to be answered: the band window's closing
// switches polling on again, and the answers, handled while the teardown
// lets the queue empty, must not bring on another state request.
TEST(BandsProgram, AQuitWithTheBandWindowOpenSendsNoFurtherStateRequest) {
  TSimDevice sim;
  sim.SetFirmware(7, 12, 1);  // knows the alarm clearing
  TSimTcpServer server(sim);
  ASSERT_TRUE(server.Start());
  auto states = [&] {
    size_t n = 0;
    for (const TSimRequest& r : sim.Requests()) n += r.Cmd == DevCmd::State;
    return n;
  };
  enum { Waiting, Armed, Quitting, Done } phase = Waiting;
  size_t statesAtQuit = 0;
  bool bandsShown = false;
  const int rc = RunProgramOnSim(
      [&](TfrmVarnosk& w) {
        if (phase != Waiting) return phase == Done;
        if (!w.StartDone() || w.Logic().ChartCount() != 13 || !w.Logic().PowerVisible) return false;
        // The next poll's pass queues a threshold write and an alarm clearing,
        // each answered 0.3 s late (within the reply time).
        sim.SetFault(DevCmd::WriteSetup, {TSimFaultKind::Late, 1, 300});
        sim.SetFault(DevCmd::ClearAlarms, {TSimFaultKind::Late, 1, 300});
        TDisplayLogic& logic = w.Logic();
        logic.CursorDragged(0, logic.Charts[0].CursorY > 100 ? 10 : 200);
        logic.F_REQ_CLEAR_ALARMS = true;
        auto passOn = logic.SetupOnRunEvent;
        logic.SetupOnRunEvent = [&, passOn] {
          if (passOn) passOn();
          if (phase != Armed || logic.F_REQ_CLEAR_ALARMS) return;
          phase = Quitting;
          // Right after this pass, long before the next poll is due: the
          // band window from the settings window, and the quit inside it.
          QMetaObject::invokeMethod(
              &w,
              [&] {
                w.lbSetupClick();
                TfrmSetup* setup = FindWindow<TfrmSetup>();
                TfrmSetBands* bands = FindWindow<TfrmSetBands>();
                ASSERT_TRUE(setup && bands);
                QTimer::singleShot(0, bands, [&, bands] {
                  bandsShown = bands->isVisible();
                  statesAtQuit = states();
                  w.mnuTrayExitClick();  // "Выход"
                });
                setup->btnSetBands->click();  // back once the program quits
                phase = Done;
              },
              Qt::QueuedConnection);
        };
        phase = Armed;
        return false;
      },
      QString(), QByteArray("tcp:127.0.0.1:") + QByteArray::number(server.Port()));
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(phase, Done);
  EXPECT_TRUE(bandsShown);
  // Both commands reached the device and were answered in the teardown.
  size_t writes = 0, clears = 0;
  for (const TSimRequest& r : sim.Requests()) {
    writes += r.Cmd == DevCmd::WriteSetup;
    clears += r.Cmd == DevCmd::ClearAlarms;
  }
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(clears, 1u);
  EXPECT_EQ(states(), statesAtQuit);
}
