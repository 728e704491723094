// The main window against the simulated device.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <limits>
#include <optional>

#include "app/Autostart.h"
#include "app/ScopeWidget.h"
#include "app/SetupFile.h"
#include "link/CommandQueue.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScopedEnv.h"
#include "tests/common/BandCaptions.h"
#include "worker/DevProtocol.h"

namespace {

void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  QPointF local(at);
  QPointF global(w->mapToGlobal(at));
  Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, local, global, button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// What a SIGTERM does, once a real box is open: Window closes as nobody
// watches, and the box's text is kept. A box still open a minute later is
// ended by a guard, so a failing test does not wait for a click for ever.
class TSignalAtBox {
 public:
  explicit TSignalAtBox(TfrmVarnosk& Window) {
    since_.start();
    QObject::connect(&watch_, &QTimer::timeout, [this, &Window] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (since_.elapsed() > 60000) {
        GuardEnded = true;
        box->done(0);
        return;
      }
      if (!BoxText.isEmpty()) return;
      BoxText = box->text();
      Window.CloseUnattended();
    });
    watch_.start(10);
  }

  QString BoxText;
  bool GuardEnded = false;

 private:
  QElapsedTimer since_;
  QTimer watch_;
};

// Settings of a 640 x 480 window whose event log is "events.log" in Dir.
bool SaveLoggingSetup(TWindowRig& Rig, const QString& Dir) {
  TAppSetup mine = DefaultAppSetup(DefaultBandCaptions(), 640, 480);
  mine.KeepLog = true;
  mine.LogFileDir.SetText(Dir);
  mine.LogFileName.SetText("events.log");
  return SaveAppSetup(Rig.SetupPath(), mine);
}

}  // namespace

TEST(MainWindow, ShowsThirteenChartsWithOneAlarmedAndSavesAPicture) {
  TWindowRig rig([](TWindowRig& r) {
    // Levels walk by themselves; EGSM900 (channel 2) stays far above its
    // threshold, the others far below theirs.
    std::array<uint8_t, 26> setup = r.Sim.Setup();
    for (int c = 0; c < 13; ++c) {
      setup[c] = 170;
      r.Sim.SetLevel(c, uint8_t(30 + 5 * c));
    }
    setup[2] = 60;
    r.Sim.SetSetup(setup);
    r.Sim.SetLevel(2, 150);
  });
  rig.Setup.EnaMessages = true;
  ASSERT_TRUE(rig.StartAndWaitForCharts());
  TDisplayLogic& L = rig.Window->Logic();
  ASSERT_TRUE(
      WaitUntil([&] { return L.SHint == QStringLiteral("Превышение уровня:\r\nEGSM900 "); }, 5000));
  // Some history and both blink phases go by.
  for (int k = 0; k < 20; ++k) {
    unsigned v = L.DataVersion;
    ASSERT_TRUE(WaitUntil([&] { return L.DataVersion != v; }, 3000));
  }
  ASSERT_TRUE(WaitUntil([&] { return L.Charts[2].Gray; }, 3000));
  EXPECT_EQ(rig.Window->windowTitle(), QStringLiteral("\"ВАРНОСК-51\" ВКЛЮЧЕН."));
  EXPECT_EQ(rig.Window->Scope(2)->Title(), "EGSM900");
  EXPECT_EQ(rig.Window->Scope(2)->Background(), QColor(128, 128, 128));
  EXPECT_EQ(rig.Window->Scope(0)->Background(), QColor(Qt::black));
  QPixmap shot = rig.Window->grab();
  QString path = QCoreApplication::applicationDirPath() + "/varnosk-main.png";
  EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();

  // The picture itself: every chart's title is drawn centred in its title
  // strip, as wide as its text, and the alarmed chart's frame is gray.
  QImage img = shot.toImage();
  const qreal dpr = shot.devicePixelRatio();
  auto at = [&](int x, int y) { return img.pixelColor(int(x * dpr), int(y * dpr)); };
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(i);
    TScope* s = rig.Window->Scope(i);
    const QRect g = s->geometry();
    int first = -1, last = -1;
    // The strip above the plot, left of the y axis labels.
    for (int x = g.left(); x < g.right() - 26; ++x)
      for (int y = g.top(); y < s->PlotRect().top() + g.top(); ++y) {
        QColor c = at(x, y);
        if (std::min({c.red(), c.green(), c.blue()}) > 160) {
          if (first < 0) first = x;
          last = x;
        }
      }
    ASSERT_GE(first, 0) << "no title drawn";
    const int want = QFontMetrics(s->font()).horizontalAdvance(s->Title());
    EXPECT_NEAR(last - first + 1, want, 4);
    EXPECT_NEAR((first + last) / 2.0, g.left() + g.width() / 2.0, 3);
    const QColor frame = at(g.left() + 1, g.center().y());
    EXPECT_EQ(frame, i == 2 ? QColor(128, 128, 128) : QColor(Qt::black));
  }
}

TEST(MainWindow, DraggedThresholdIsWrittenToTheDevice) {
  TWindowRig rig;
  ASSERT_TRUE(rig.StartAndWaitForCharts());
  TScope* s = rig.Window->Scope(0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return s->CursorVisible(); }, 3000));
  ASSERT_EQ(s->CursorY(), 120);
  QPoint from(s->PlotRect().center().x(), s->YToPixel(120));
  QPoint to(from.x(), s->YToPixel(60));
  Mouse(s, QEvent::MouseButtonPress, from, Qt::LeftButton);
  Mouse(s, QEvent::MouseMove, to, Qt::NoButton);
  Mouse(s, QEvent::MouseButtonRelease, to, Qt::LeftButton);
  double y = s->CursorY();
  EXPECT_NEAR(y, 60, 2);
  uint8_t want = uint8_t(std::lround(y));
  ASSERT_TRUE(WaitUntil([&] { return rig.Sim.Setup()[0] == want; }, 3000));
  EXPECT_EQ(rig.Sim.Setup()[1], 120);  // the other thresholds stay
  // Dragged far above the plot: the cursor stops at one byte.
  Mouse(s, QEvent::MouseButtonPress, QPoint(to.x(), s->YToPixel(s->CursorY())), Qt::LeftButton);
  Mouse(s, QEvent::MouseMove, QPoint(to.x(), -5000), Qt::NoButton);
  Mouse(s, QEvent::MouseButtonRelease, QPoint(to.x(), -5000), Qt::LeftButton);
  EXPECT_EQ(s->CursorY(), 255);
  ASSERT_TRUE(WaitUntil([&] { return rig.Sim.Setup()[0] == 255; }, 3000));
}

TEST(MainWindow, DoubleClickEnlargesAChartAndBack) {
  TWindowRig rig;
  ASSERT_TRUE(rig.StartAndWaitForCharts());
  TfrmVarnosk& w = *rig.Window;
  w.resize(800, 618);
  GuiThread::ProcessMessages();
  QRect area(0, TfrmVarnosk::kTopBarHeight, w.width(), w.height() - TfrmVarnosk::kTopBarHeight);
  QRect grid2 = w.Scope(2)->geometry();
  Mouse(w.Scope(2), QEvent::MouseButtonDblClick, QPoint(10, 30), Qt::LeftButton);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(w.Scope(i)->isVisible(), i == 2) << i;
  EXPECT_EQ(w.Scope(2)->geometry(), area);
  w.resize(700, 500);
  GuiThread::ProcessMessages();
  EXPECT_EQ(w.Scope(2)->geometry(), QRect(0, 18, 700, 482));
  w.resize(800, 618);
  Mouse(w.Scope(2), QEvent::MouseButtonDblClick, QPoint(10, 30), Qt::LeftButton);
  for (int i = 0; i < 13; ++i) EXPECT_TRUE(w.Scope(i)->isVisible()) << i;
  EXPECT_EQ(w.Scope(2)->geometry(), grid2);
}

TEST(MainWindow, ClosingSendsThePowerOffBeforeTheLinkGoesAndSavesTheSettings) {
  TWindowRig rig;
  ASSERT_TRUE(rig.StartAndWaitForCharts());
  ASSERT_TRUE(rig.Sim.Powered());
  rig.Setup.PowerApp = true;
  // Every state poll is answered late, so one is still in flight when the
  // window closes: the power-off can only leave after its answer.
  rig.Sim.SetFault(0x02, {TSimFaultKind::Late, 1000, 300});
  ASSERT_TRUE(WaitUntil([&] { return rig.Link->Queue().Count() > 0; }, 3000));
  // The answer of that poll comes while the close waits: the window, which
  // has already written its exit line, does not handle it any more.
  bool closing = false;
  int passesWhileClosing = 0;
  rig.Window->Logic().SetupOnRunEvent = [&] { passesWhileClosing += closing; };
  closing = true;
  rig.Window->close();
  EXPECT_EQ(passesWhileClosing, 0);
  // Nothing more runs in the GUI; the power-off has reached the device.
  EXPECT_FALSE(rig.Sim.Powered());
  QFile f(rig.SetupPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.size(), 1312);
  EXPECT_TRUE(rig.Errors.empty());
}

// The close ends polling for good, also when it comes between two polls
// with a command's answer still to come: that answer starts no request.
TEST(MainWindow, AnAnswerArrivingAfterTheCloseStartsNoFurtherPoll) {
  TWindowRig rig;
  ASSERT_TRUE(rig.StartAndWaitForCharts());
  rig.Setup.PowerApp = false;  // the close queues nothing of its own
  rig.Sim.SetFault(DevCmd::ClearAlarms, {TSimFaultKind::Late, 1000, 300});
  bool closed = false;
  size_t pollsAtClose = 0;
  auto polls = [&] {
    size_t n = 0;
    for (const TSimRequest& r : rig.Sim.Requests()) n += r.Cmd == DevCmd::State;
    return n;
  };
  rig.Window->Logic().SetupOnRunEvent = [&] {
    // Queued behind the state request being answered; the close comes once
    // that answer is over, when the timer is on again.
    if (closed || !rig.Worker->ClearAlarms()) return;
    QMetaObject::invokeMethod(
        rig.Window.get(),
        [&] {
          if (closed || !rig.Worker->tmrIO.Enabled()) return;
          closed = true;
          pollsAtClose = polls();
          rig.Window->close();
        },
        Qt::QueuedConnection);
  };
  ASSERT_TRUE(WaitUntil([&] { return closed; }, 5000));
  EXPECT_FALSE(rig.Worker->tmrIO.Enabled());
  ASSERT_GT(rig.Link->Queue().Count(), 0);  // the alarm clearing still to be answered
  ASSERT_TRUE(WaitForEmptyQueue(rig.Link->Queue(), 5000));
  GuiThread::ProcessMessages();
  EXPECT_FALSE(rig.Worker->tmrIO.Enabled());
  EXPECT_FALSE(WaitUntil([&] { return polls() > pollsAtClose; }, 1000));
}

TEST(MainWindow, HiddenWhileMaximisedKeepsTheNormalBounds) {
  TWindowRig rig;
  rig.Window->show();
  // Once framed (the least inner size is then the frame's less the margins).
  ASSERT_TRUE(WaitUntil([&] { return rig.Window->minimumSize() != QSize(400, 360); }, 3000));
  rig.Window->setGeometry(40, 50, 600, 450);
  GuiThread::ProcessMessages();
  // Kept is the frame's size.
  const QSize outer = rig.Window->frameGeometry().size();
  ASSERT_NE(outer, QSize(600, 450));
  rig.Window->showMaximized();
  ASSERT_TRUE(WaitUntil([&] { return rig.Window->width() != 600; }, 3000))
      << "the window did not grow when maximised";
  rig.Window->lbHideClick();
  EXPECT_FALSE(rig.Window->isVisible());
  EXPECT_EQ(rig.Setup.WindowState, 2);
  EXPECT_EQ(rig.Setup.Width, outer.width());
  EXPECT_EQ(rig.Setup.Height, outer.height());
  rig.Window->mnuTrayShowClick();
  EXPECT_TRUE(rig.Window->isVisible());
  rig.Window->close();
  TAppSetup saved;
  ASSERT_EQ(LoadAppSetup(rig.SetupPath(), TAppSetup{}, saved), TSetupLoad::Loaded);
  EXPECT_EQ(saved.Width, outer.width());
  EXPECT_EQ(saved.Height, outer.height());
  EXPECT_EQ(saved.WindowState, 2);
}

TEST(MainWindow, ShowFromTheTrayBringsBackAHiddenOrMinimisedWindow) {
  struct Case {
    const char* name;
    bool maximised;  // before it went away
    bool hidden;     // to the tray, else minimised
  };
  for (Case c : {Case{"hidden", false, true}, Case{"minimised", false, false},
                 Case{"minimised while maximised", true, false}}) {
    SCOPED_TRACE(c.name);
    TWindowRig rig;
    TfrmVarnosk& w = *rig.Window;
    w.show();
    w.setGeometry(30, 40, 500, 400);
    if (c.maximised) w.showMaximized();
    GuiThread::ProcessMessages();
    if (c.hidden)
      w.lbHideClick();
    else
      w.setWindowState(w.windowState() | Qt::WindowMinimized);
    GuiThread::ProcessMessages();
    w.mnuTrayShowClick();
    GuiThread::ProcessMessages();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_EQ(w.isMaximized(), c.maximised);
    if (!c.maximised) {
      EXPECT_EQ(w.size(), QSize(500, 400));
    }
  }
}

TEST(MainWindow, KeyWordAndTopBarDoubleClickOpenTheExchangeWindow) {
  TWindowRig rig;
  int opened = 0;
  rig.Window->ShowIO = [&] { ++opened; };
  rig.Window->show();
  for (char c : std::string("xzhMik")) {
    QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
    QCoreApplication::sendEvent(rig.Window.get(), &e);
  }
  EXPECT_EQ(opened, 1);
  Mouse(rig.Window->TopBar(), QEvent::MouseButtonDblClick, QPoint(300, 5), Qt::LeftButton);
  EXPECT_EQ(opened, 2);
}

TEST(MainWindow, FirstStartTakesTheDefaultsAndTwoChartsPerRow) {
  TWindowRig rig;
  const TAppSetup& s = rig.Setup;
  EXPECT_EQ(QRect(s.Left, s.Top, s.Width, s.Height), QRect(0, 0, 795, 581));
  EXPECT_EQ(s.WindowState, 0);
  EXPECT_EQ(s.GraphInRow, 2);
  // The default band names are those of the worker's band table.
  for (int b = 0; b < 13; ++b) EXPECT_EQ(s.BandCaption[b].Text(), DefaultBandCaptions()[b]) << b;
  EXPECT_TRUE(rig.Errors.empty());  // no file: no message
  ASSERT_TRUE(rig.StartAndWaitForCharts());
  TfrmVarnosk& w = *rig.Window;
  EXPECT_EQ(w.size(), QSize(795, 581));
  // 795 / 2 = 397.5 rounds to the even 398; seven rows in 581 - 18 pixels.
  EXPECT_EQ(w.Scope(0)->geometry(), QRect(0, 18, 398, 80));
  EXPECT_EQ(w.Scope(2)->geometry(), QRect(398, 18, 398, 80));  // display position 1
  EXPECT_EQ(w.Scope(12)->geometry(), QRect(0, 18 + 483, 795, 80));
  // The window, frame included, does not get smaller than 400 x 360.
  ASSERT_FALSE(w.windowHandle()->frameMargins().isNull());
  w.resize(100, 100);
  GuiThread::ProcessMessages();
  EXPECT_EQ(w.frameGeometry().size(), QSize(400, 360));
  EXPECT_LT(w.width(), 400);
}

TEST(MainWindow, ARebuildKeepsTheChartsThatStillHaveAChannel) {
  TWindowRig rig;
  ASSERT_TRUE(rig.StartAndWaitForCharts());
  TfrmVarnosk& w = *rig.Window;
  std::vector<TScope*> kept;
  for (int i = 0; i < 4; ++i) kept.push_back(w.Scope(i));
  // Everything below runs without the event loop: no poll comes between.
  rig.Worker->DevInfo.Chanels.Size = 4;
  w.CreateGraphs();
  EXPECT_EQ(w.Scope(4), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.Scope(i), kept[i]) << i;
  rig.Worker->DevInfo.Chanels.Size = 6;
  rig.Worker->DevSetup.L[5] = 33;
  w.CreateGraphs();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.Scope(i), kept[i]) << i;
  ASSERT_NE(w.Scope(5), nullptr);
  EXPECT_EQ(w.Scope(5)->objectName(), "Sc5");
  EXPECT_EQ(w.Scope(5)->Title(), "WCDMA1800-B3 / LTE1800-B3");
  EXPECT_EQ(w.Scope(5)->CursorY(), 33);
  EXPECT_TRUE(w.Scope(5)->isVisible());
}

TEST(MainWindow, AReadOnlySettingsFileIsUsedAndKeptAndTheCloseSaysSo) {
  TAppSetup mine = DefaultAppSetup(DefaultBandCaptions(), 640, 480);
  mine.GraphInRow = 3;
  TWindowRig rig([&](TWindowRig& r) {
    ASSERT_TRUE(SaveAppSetup(r.SetupPath(), mine));
    QFile::setPermissions(r.SetupPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
  });
  EXPECT_TRUE(rig.Errors.empty());  // read without a message
  EXPECT_EQ(rig.Setup.GraphInRow, 3);
  bool closed = false;
  rig.Window->OnClosed = [&] { closed = true; };
  rig.Window->show();
  rig.Window->close();
  EXPECT_TRUE(closed);  // the program still ends
  ASSERT_EQ(rig.Errors.size(), 1u);
  EXPECT_EQ(rig.Errors[0], SetupWriteErrorText());
  TAppSetup back;
  ASSERT_EQ(LoadAppSetup(rig.SetupPath(), TAppSetup{}, back), TSetupLoad::Loaded);
  EXPECT_EQ(back.Width, 640);
  EXPECT_EQ(back.GraphInRow, 3);
}

// Settings that cannot be written at the close: a close a person started
// shows the box; one a signal started waits for nobody and says it in the
// event log, after the exit line; a signal while the box of a person's
// close is open ends that box, and the failure goes to the log as well.
TEST(MainWindow, ASettingsWriteFailureAtTheCloseWaitsForAPersonOnlyWhenOneClosed) {
  enum THow { ByUser, BySignal, SignalDuringTheBox };
  struct Case {
    const char* name;
    THow how;
    bool box;     // the write error box was shown
    bool logged;  // the failure is in the event log
  };
  for (Case c : {Case{"closed by the user", ByUser, true, false},
                 Case{"closed by a signal", BySignal, false, true},
                 Case{"a signal while the box is open", SignalDuringTheBox, true, true}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir logDir;
    TWindowRig rig([&](TWindowRig& r) { ASSERT_TRUE(SaveLoggingSetup(r, logDir.path())); });
    rig.Window->show();
    ASSERT_TRUE(WaitUntil([&] { return rig.Window->StartDone(); }, 10000));
    ASSERT_TRUE(QDir(rig.Dir.path()).removeRecursively());  // the settings folder is gone
    bool closed = false;
    rig.Window->OnClosed = [&] { closed = true; };

    // A real box, ended by the signal.
    std::optional<TSignalAtBox> signal;
    if (c.how == SignalDuringTheBox) {
      Messages::ErrorHook = nullptr;
      signal.emplace(*rig.Window);
    }
    if (c.how == BySignal)
      rig.Window->CloseUnattended();
    else
      rig.Window->close();
    const QString boxText = signal ? signal->BoxText : QString();

    EXPECT_TRUE(closed);
    EXPECT_FALSE(signal && signal->GuardEnded) << "the box waited for a click";
    const bool boxShown = !rig.Errors.empty() || !boxText.isEmpty();
    EXPECT_EQ(boxShown, c.box);
    if (c.box) {
      const QString text = c.how == ByUser ? rig.Errors.at(0) : boxText;
      EXPECT_EQ(text, SetupWriteErrorText());
    }
    QFile f(logDir.path() + "/events.log");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), c.logged ? 3 : 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(":  Завершение программы.")));
    if (c.logged) {
      EXPECT_TRUE(lines[2].endsWith(QStringLiteral(":  Не удалось записать настройки программы: ") +
                                    rig.SetupPath()))
          << lines[2].toStdString();
    }
  }
}

TEST(MainWindow, BoundsFromADamagedFileStillGiveAWindowOnTheDesktop) {
  struct Case {
    const char* name;
    int32_t left, top, width, height;
  };
  constexpr int32_t lo = std::numeric_limits<int32_t>::min();
  for (Case c : {Case{"huge and far away", -2000000000, 0, 100000, 100000},
                 Case{"sizes at the lowest integer", 0, 0, lo, lo}}) {
    SCOPED_TRACE(c.name);
    TAppSetup mine = DefaultAppSetup(DefaultBandCaptions(), c.width, c.height);
    mine.Left = c.left;
    mine.Top = c.top;
    TWindowRig rig([&](TWindowRig& r) { ASSERT_TRUE(SaveAppSetup(r.SetupPath(), mine)); });
    rig.Window->show();
    GuiThread::ProcessMessages();
    QRect desktop = rig.Window->screen()->virtualGeometry();
    EXPECT_TRUE(desktop.intersects(rig.Window->geometry()));
    EXPECT_LE(rig.Window->width(), desktop.width());
    EXPECT_LE(rig.Window->height(), desktop.height());
  }
}

TEST(MainWindow, StartAndExitAreLoggedAndTheAutostartEntryFollowsTheSettingAtClose) {
  struct Case {
    const char* name;
    bool startWin;
    bool entryBefore;
  };
  for (Case c : {Case{"start with the session", true, false}, Case{"not any more", false, true}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir config;
    TScopedEnv configHome("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry =
        AutostartEntryPath(AutostartName(QCoreApplication::applicationFilePath()));
    if (c.entryBefore) {
      QDir().mkpath(QFileInfo(entry).absolutePath());
      QFile f(entry);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString logFile;
    {
      TWindowRig rig([&](TWindowRig& r) {
        TAppSetup mine = DefaultAppSetup(DefaultBandCaptions(), 640, 480);
        mine.KeepLog = true;
        mine.LogFileDir.SetText(r.Dir.path());
        mine.LogFileName.SetText("events.log");
        mine.StartWin = c.startWin;
        ASSERT_TRUE(SaveAppSetup(r.SetupPath(), mine));
      });
      logFile = rig.Dir.path() + "/events.log";
      auto lines = [&] {
        QFile f(logFile);
        if (!f.open(QIODevice::ReadOnly)) return QStringList();
        QByteArray b = f.readAll();
        return QString::fromUtf8(b).split("\r\n", Qt::SkipEmptyParts);
      };
      rig.Window->show();
      ASSERT_TRUE(WaitUntil([&] { return rig.Window->StartDone(); }, 10000));
      ASSERT_EQ(lines().size(), 1);
      EXPECT_TRUE(lines()[0].endsWith(QStringLiteral(":  Запуск программы.")))
          << lines()[0].toStdString();
      EXPECT_EQ(QFile::exists(entry), c.entryBefore);  // only the close applies it
      rig.Window->close();
      ASSERT_EQ(lines().size(), 2);
      EXPECT_TRUE(lines()[1].endsWith(QStringLiteral(":  Завершение программы.")));
      EXPECT_EQ(QFile::exists(entry), c.startWin);
    }
  }
}

TEST(MainWindow, PowerLinkStaysAtTheRightEdgeAndTheTrayItemFollowsIt) {
  TWindowRig rig;
  ASSERT_TRUE(rig.StartAndWaitForCharts());
  TfrmVarnosk& w = *rig.Window;
  auto* power = w.findChild<QWidget*>("lbPower");
  auto* hide = w.findChild<QWidget*>("lbHide");
  auto* trayOn = w.findChild<QAction*>("mnuTrayOn");
  ASSERT_TRUE(power && hide && trayOn);
  for (int width : {600, 1000}) {
    w.resize(width, 500);
    GuiThread::ProcessMessages();
    EXPECT_EQ(power->geometry().right(), width - 1) << width;
    EXPECT_EQ(hide->geometry().right(), power->geometry().left() - 1) << width;
  }
  auto caption = [&] { return power->property("text").toString(); };
  ASSERT_TRUE(WaitUntil([&] { return caption() == QStringLiteral("Выключить"); }, 10000));
  EXPECT_EQ(trayOn->text(), caption());
  EXPECT_TRUE(trayOn->isVisible());
  w.lbPowerClick();
  ASSERT_TRUE(WaitUntil([&] { return caption() == QStringLiteral("Включить"); }, 10000));
  EXPECT_FALSE(rig.Sim.Powered());
  EXPECT_EQ(trayOn->text(), caption());
  EXPECT_TRUE(trayOn->isVisible());
}

TEST(MainWindow, ClosingLeavesTheDeviceOnWhenTheSettingsSaySo) {
  TWindowRig rig;
  ASSERT_TRUE(rig.StartAndWaitForCharts());
  ASSERT_TRUE(rig.Sim.Powered());
  rig.Setup.PowerApp = false;
  rig.Window->close();
  // Whatever was still queued goes out; no power-off is among it.
  ASSERT_TRUE(WaitForEmptyQueue(rig.Link->Queue(), 10000));
  GuiThread::ProcessMessages();
  EXPECT_TRUE(rig.Sim.Powered());
  for (const TSimRequest& r : rig.Sim.Requests()) EXPECT_NE(r.Cmd, DevCmd::Power);
}

TEST(MainWindow, AnUnreadableSettingsFileShowsTheReadErrorAndTakesTheDefaults) {
  const auto open = OpenSetupFile;
  TWindowRig rig([&](TWindowRig& r) {
    TAppSetup mine = DefaultAppSetup(DefaultBandCaptions(), 640, 480);
    mine.GraphInRow = 3;
    ASSERT_TRUE(SaveAppSetup(r.SetupPath(), mine));
    // A file the user may not read (an administrator could read any).
    OpenSetupFile = [](QFile&) { return false; };
  });
  OpenSetupFile = open;
  ASSERT_EQ(rig.Errors.size(), 1u);
  EXPECT_EQ(rig.Errors[0], SetupReadErrorText());
  EXPECT_EQ(rig.Setup.GraphInRow, 2);
  EXPECT_EQ(rig.Setup.Width, 795);
}

TEST(MainWindow, StartRemovesWhatAStoppedSaveLeftBesideTheSettings) {
  const QStringList names = {"Setup.varnosk-tmp-Ab12Cd", "DEF_BANDS.SETUP.varnosk-tmp-x9Y8z7"};
  TWindowRig rig([&](TWindowRig& r) {
    for (const QString& n : names) {
      QFile f(r.Dir.path() + "/" + n);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  });
  for (const QString& n : names)
    EXPECT_FALSE(QFile::exists(rig.Dir.path() + "/" + n)) << n.toStdString();
}

// A device of another version at the start: its box ends at a signal, what
// it said goes to the event log before the exit line, and the program ends.
TEST(MainWindow, ASignalWhileTheVersionBoxWaitsEndsItAndTheProgram) {
  QTemporaryDir logDir;
  TWindowRig rig([&](TWindowRig& r) {
    ASSERT_TRUE(SaveLoggingSetup(r, logDir.path()));
    r.Sim.SetVersion(kVersionMajor + 1, 0);
  });
  Messages::ErrorHook = nullptr;  // a real box, ended by the signal
  bool closed = false;
  rig.Window->OnClosed = [&] { closed = true; };
  TSignalAtBox signal(*rig.Window);
  rig.Window->show();
  ASSERT_TRUE(WaitUntil([&] { return closed; }, 120000));

  EXPECT_FALSE(signal.GuardEnded) << "the box waited for a click";
  const QString text = QString::fromStdString(TWorker::VersionMessage(kVersionMajor + 1, 0));
  EXPECT_EQ(signal.BoxText, text);
  QFile f(logDir.path() + "/events.log");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(":  Запуск программы.")));
  EXPECT_TRUE(lines[1].endsWith(":  " + QString(text).replace("\r\n", " ").simplified()))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(":  Завершение программы.")));
}
