// A logout, kill or Ctrl+C: the real program, against the simulated device
// over TCP, closes as "Выход" does when it gets SIGTERM, SIGINT or SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>

#include "app/MainWindow.h"
#include "app/Program.h"
#include "app/SetupFile.h"
#include "sim/SimDevice.h"
#include "sim/SimTcpServer.h"
#include "tests/app/ProgramChild.h"
#include "worker/DevProtocol.h"

namespace {

constexpr int kWait = 30000;

bool WaitFor(const std::function<bool()>& Cond, int TimeoutMs = kWait) {
  QElapsedTimer t;
  t.start();
  while (!Cond()) {
    if (t.elapsed() > TimeoutMs) return false;
    QThread::msleep(5);
  }
  return true;
}

int PowerRequests(const TSimDevice& Sim, uint8_t On) {
  int n = 0;
  for (const TSimRequest& r : Sim.Requests())
    if (r.Cmd == DevCmd::Power && r.Data == std::vector<uint8_t>{On}) ++n;
  return n;
}

// State polls sent after the device was switched on: from the second one on,
// the program has seen the device on.
int PollsSincePowerOn(const TSimDevice& Sim) {
  int n = -1;
  for (const TSimRequest& r : Sim.Requests()) {
    if (r.Cmd == DevCmd::Power && r.Data == std::vector<uint8_t>{kPowerOn}) n = 0;
    if (r.Cmd == DevCmd::State && n >= 0) ++n;
  }
  return n;
}

QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program's environment: its device at the simulated TCP server's
// Port, its settings in SetupDir, its runtime and configuration folders in
// OtherDir, offscreen.
QProcessEnvironment ProgramEnv(quint16 Port, const QString& SetupDir, const QString& OtherDir) {
  return ProgramEnv(QString("tcp:127.0.0.1:%1").arg(Port), SetupDir, OtherDir);
}

// Says "SHOWN" when the window it watches is shown.
class TShowWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Show) Say("SHOWN");
    return false;
  }
};

}  // namespace

TEST(QuitSignal, TheProgramPowersOffSavesAndLogsItsExit) {
  struct Case {
    const char* name;
    int sig;
    bool secondDuringClose;  // another signal while the power-off waits for its answer
  };
  for (Case c : {Case{"SIGTERM", SIGTERM, false}, Case{"SIGINT", SIGINT, false},
                 Case{"SIGHUP", SIGHUP, false}, Case{"SIGTERM twice", SIGTERM, true}}) {
    SCOPED_TRACE(c.name);
    TSimDevice sim;
    sim.SetStatus(0);  // off: the program's first poll switches it on
    TSimTcpServer server(sim);
    ASSERT_TRUE(server.Start());
    QTemporaryDir dir;
    TAppSetup s = DefaultAppSetup({}, 795, 581);
    s.PowerApp = true;
    s.KeepLog = true;
    s.StartWin = true;
    s.LogFileName.SetText("events.log");
    ASSERT_TRUE(SaveAppSetup(dir.path() + "/Setup", s));

    QProcess p;
    p.setProcessEnvironment(ProgramEnv(server.Port(), dir.path(), dir.path()));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(VARNOSK_PROGRAM, {});
    ASSERT_TRUE(p.waitForStarted(kWait));
    auto out = [&] { return p.readAll().toStdString(); };

    ASSERT_TRUE(WaitFor([&] { return PollsSincePowerOn(sim) >= 2; })) << out();
    ASSERT_TRUE(sim.Powered());
    // The settings are read at start only: a file there after the exit was
    // written by the close.
    ASSERT_TRUE(QFile::remove(dir.path() + "/Setup"));
    if (c.secondDuringClose)
      sim.SetFault(DevCmd::Power, {TSimFaultKind::Drop, 100, 0});  // the close waits its full time
    ASSERT_EQ(::kill(p.processId(), c.sig), 0);
    if (c.secondDuringClose) {
      ASSERT_TRUE(WaitFor([&] { return PowerRequests(sim, kPowerOff) > 0; })) << out();
      // The close now waits for an answer that never comes.
      ::kill(p.processId(), c.sig);
    }
    ASSERT_TRUE(p.waitForFinished(kWait)) << out();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out();
    EXPECT_EQ(p.exitCode(), 0) << out();

    // The device got the power-off (and, unless told to ignore it, obeyed).
    EXPECT_GE(PowerRequests(sim, kPowerOff), 1);
    EXPECT_EQ(sim.Powered(), c.secondDuringClose);
    // The settings file was saved.
    TAppSetup saved;
    EXPECT_EQ(LoadAppSetup(dir.path() + "/Setup", TAppSetup{}, saved), TSetupLoad::Loaded);
    EXPECT_TRUE(saved.PowerApp);
    // The log ends with the exit line.
    QStringList lines = QString::fromUtf8(ReadAll(dir.path() + "/Log/events.log"))
                            .split("\r\n", Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().endsWith(":  Запуск программы.")) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith(":  Завершение программы.")) << lines.last().toStdString();
    // The autostart entry names the program that wrote it.
    const QByteArray entry = ReadAll(dir.path() + "/config/autostart/varnosk.desktop");
    EXPECT_TRUE(entry.contains("\nExec=" VARNOSK_PROGRAM "\n")) << entry.toStdString();
  }
}

// A logout or service stop must not hang on a box nobody will click: with
// the settings folder taken away, SIGTERM ends the program, which says so on
// stderr and, where the event log can still be written, in the log.
TEST(QuitSignal, SettingsThatCannotBeWrittenAreReportedAndTheProgramStillEnds) {
  struct Case {
    const char* name;
    bool logElsewhere;  // the event log's folder outlives the settings folder
  };
  for (Case c :
       {Case{"log in a folder of its own", true}, Case{"log in the settings folder", false}}) {
    SCOPED_TRACE(c.name);
    TSimDevice sim;
    TSimTcpServer server(sim);
    ASSERT_TRUE(server.Start());
    QTemporaryDir setupDir, other;
    TAppSetup s = DefaultAppSetup({}, 795, 581);
    s.KeepLog = true;
    s.LogFileName.SetText("events.log");
    if (c.logElsewhere) s.LogFileDir.SetText(other.path());
    ASSERT_TRUE(SaveAppSetup(setupDir.path() + "/Setup", s));
    const QString log = (c.logElsewhere ? other.path() : setupDir.path() + "/Log") + "/events.log";

    QProcess p;
    p.setProcessEnvironment(ProgramEnv(server.Port(), setupDir.path(), other.path()));
    p.start(VARNOSK_PROGRAM, {});
    ASSERT_TRUE(p.waitForStarted(kWait));
    // Started: the start line is in the log and the device is being polled.
    ASSERT_TRUE(WaitFor([&] {
      return ReadAll(log).contains("Запуск программы.") && !sim.Requests().empty() &&
             sim.Requests().back().Cmd == DevCmd::State;
    })) << p.readAllStandardError().toStdString();
    // Gone at once: a log line written while a removal goes through the
    // folder would make a file anew there.
    ASSERT_EQ(::rename(QFile::encodeName(setupDir.path()).constData(),
                       QFile::encodeName(other.path() + "/gone").constData()),
              0);
    ASSERT_EQ(::kill(p.processId(), SIGTERM), 0);
    // A hang guard only: the close waits for nobody.
    ASSERT_TRUE(p.waitForFinished(kWait)) << "the close waits for a click";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    QStringList ours;  // the program's own lines on stderr
    for (const QString& l : QString::fromUtf8(p.readAllStandardError()).split('\n'))
      if (l.startsWith("varnosk:")) ours << l;
    const QString said = "varnosk: settings not written: " + setupDir.path() + "/Setup";
    EXPECT_EQ(ours.count(said), 1) << ours.join('\n').toStdString();
    if (c.logElsewhere) {
      EXPECT_EQ(ours.size(), 1) << ours.join('\n').toStdString();
      QStringList lines = QString::fromUtf8(ReadAll(log)).split("\r\n", Qt::SkipEmptyParts);
      ASSERT_GE(lines.size(), 3);
      // The exit line comes first in the close, the failure after it.
      EXPECT_TRUE(lines[lines.size() - 2].endsWith(":  Завершение программы."))
          << lines[lines.size() - 2].toStdString();
      EXPECT_TRUE(lines.last().endsWith(
          ":  Не удалось записать настройки программы: " + setupDir.path() + "/Setup"))
          << lines.last().toStdString();
    } else {
      // The log went with the folder: the exit line is lost, and said so; the
      // failure line after it makes the default log folder anew, as any new
      // log does.
      EXPECT_EQ(ours.size(), 2) << ours.join('\n').toStdString();
      EXPECT_EQ(ours.filter(QRegularExpression("^varnosk: event log not written: ")).size(), 1)
          << ours.join('\n').toStdString();
      const QStringList lines = QString::fromUtf8(ReadAll(log)).split("\r\n", Qt::SkipEmptyParts);
      ASSERT_EQ(lines.size(), 1);
      EXPECT_TRUE(lines[0].endsWith(
          ":  Не удалось записать настройки программы: " + setupDir.path() + "/Setup"))
          << lines[0].toStdString();
    }
  }
}

// The program in the child role of a start whose settings file the user may
// not read: the box that says so waits ("READBOX"). The role raises the
// signal VARNOSK_TEST_SIGNAL itself when VARNOSK_TEST_SIGNAL_AT says
// "before" the box opens or "after" it has been answered; "during": the
// test sends it.
TEST(ProgramChild, StartBox) {
  if (qEnvironmentVariableIsEmpty("VARNOSK_TEST_CHILD"))
    GTEST_SKIP() << "runs only as a child of the quit signal test";
  static const int sig = qEnvironmentVariableIntValue("VARNOSK_TEST_SIGNAL");
  static const QByteArray at = qgetenv("VARNOSK_TEST_SIGNAL_AT");
  OpenSetupFile = [](QFile&) {
    if (at == "before") ::raise(sig);
    return false;
  };
  QTimer watch;
  bool seen = false;
  QObject::connect(&watch, &QTimer::timeout, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || seen) return;
    seen = true;
    Say(box->text() == SetupReadErrorText() ? "READBOX" : "OTHERBOX");
    if (at != "after") return;
    box->button(QMessageBox::Ok)->click();
    ::raise(sig);
  });
  watch.start(10);
  TProgramOptions opt;
  opt.OnWindowCreated = [](TfrmVarnosk& w) { w.installEventFilter(new TShowWatch(&w)); };
  RunAndSayExit(opt);
}

// A logout while the start-up box waits (settings that cannot be read) ends
// the box and the program; what the box said goes to stderr. Before the
// window was shown, the program ends as a close nobody watches: the window
// never shows, and the settings it runs with are saved as at any close.
TEST(QuitSignal, ASignalEndsTheBoxTheStartWaitsOnAndThenTheProgram) {
  struct Case {
    const char* name;
    int sig;
    const char* at;
    bool unread;  // the box ended unread (and the window was never shown)
  };
  for (Case c : {Case{"SIGTERM while the box waits", SIGTERM, "during", true},
                 Case{"SIGINT while the box waits", SIGINT, "during", true},
                 Case{"SIGHUP while the box waits", SIGHUP, "during", true},
                 Case{"SIGTERM before the box opens", SIGTERM, "before", true},
                 Case{"SIGTERM right after the box was answered", SIGTERM, "after", false}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    TAppSetup s = DefaultAppSetup({}, 795, 581);
    s.GraphInRow = 3;
    ASSERT_TRUE(SaveAppSetup(dir.path() + "/Setup", s));
    QProcessEnvironment env = ProgramEnv("sim", dir.path(), dir.path());
    env.insert("VARNOSK_TEST_SIGNAL", QString::number(c.sig));
    env.insert("VARNOSK_TEST_SIGNAL_AT", c.at);

    TProgramChild p(env, "ProgramChild.StartBox");
    if (QByteArray(c.at) == "during") {
      ASSERT_TRUE(p.WaitFor("READBOX", kWait)) << p.Out().toStdString();
      ASSERT_EQ(::kill(pid_t(p.Pid()), c.sig), 0);
    }
    ASSERT_TRUE(p.Finish(kWait)) << "the box waits for a click\n" << p.Out().toStdString();
    EXPECT_TRUE(p.Out().contains("EXIT 0")) << p.Out().toStdString();
    EXPECT_FALSE(p.Out().contains("OTHERBOX")) << p.Out().toStdString();
    const QByteArray err = p.Err();
    const QByteArray said =
        "varnosk: settings not read: " + QFile::encodeName(dir.path()) + "/Setup\n";
    EXPECT_EQ(err.contains(said), c.unread) << err.toStdString();
    if (c.unread) {
      EXPECT_FALSE(p.Out().contains("SHOWN")) << p.Out().toStdString();
    }
    TAppSetup saved;
    EXPECT_EQ(LoadAppSetup(dir.path() + "/Setup", TAppSetup{}, saved), TSetupLoad::Loaded);
    EXPECT_EQ(saved.GraphInRow, 2);
  }
}
