// One running program per user: a second start brings the first back from
// the tray and ends before it builds anything. The program runs as child
// processes of this test (this test program re-run in the child role).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/MainWindow.h"
#include "app/Program.h"
#include "app/SetupFile.h"
#include "platform/SingleInstance.h"
#include "tests/app/ProgramChild.h"
#include "tests/app/ScopedEnv.h"

namespace {
const QString kRun = QStringLiteral("ProgramChild.Run");
}  // namespace

// The program in the child role: it reports when its window has gone to the
// tray and when it is back, then ends.
TEST(ProgramChild, Run) {
  if (qEnvironmentVariableIsEmpty("VARNOSK_TEST_CHILD"))
    GTEST_SKIP() << "runs only as a child of the single-instance test";
  TfrmVarnosk::TrayAvailable = [] { return true; };  // hides to the tray
  TProgramOptions opt;
  opt.InstanceGiveUpMs = qEnvironmentVariableIntValue("VARNOSK_TEST_GIVE_UP_MS");
  opt.OnWindowCreated = [](TfrmVarnosk& w) {
    Say("WINDOW");
    auto* t = new QTimer(&w);
    auto hidden = std::make_shared<bool>(false);
    QObject::connect(t, &QTimer::timeout, &w, [&w, hidden] {
      if (!w.StartDone()) return;
      if (!w.isVisible() && !*hidden) {
        *hidden = true;
        Say("HIDDEN");
      } else if (w.isVisible() && *hidden) {
        Say("RESTORED");
        w.close();
      }
    });
    t->start(20);
  };
  RunAndSayExit(opt);
}

// The program in the child role of a person who closes the window while
// the settings cannot be written: once started it is closed by hand, and
// the box that says so waits. The role minimises the box ("WRITEBOX"), as
// a person who turned to something else; once the box is back in front
// ("FRONT") it answers it.
TEST(ProgramChild, CloseBox) {
  if (qEnvironmentVariableIsEmpty("VARNOSK_TEST_CHILD"))
    GTEST_SKIP() << "runs only as a child of the single-instance test";
  TProgramOptions opt;
  opt.OnWindowCreated = [](TfrmVarnosk& w) {
    auto* t = new QTimer(&w);
    QObject::connect(t, &QTimer::timeout, &w, [&w, t] {
      if (!w.StartDone() || !w.isVisible()) return;
      t->stop();
      // Outside this timer: the close waits on its box in there.
      QTimer::singleShot(0, &w, [&w] { w.close(); });
      new TMinimisedBox(SetupWriteErrorText(), "WRITEBOX", &w);
    });
    t->start(10);
  };
  RunAndSayExit(opt);
}

// The program in the child role of a person whose settings cannot be read:
// the start's box waits, minimised ("READBOX") as by a person who turned to
// something else; once it is back in front ("FRONT") it is answered, and the
// window, once shown ("SHOWN"), is closed.
TEST(ProgramChild, MinimisedStartBox) {
  if (qEnvironmentVariableIsEmpty("VARNOSK_TEST_CHILD"))
    GTEST_SKIP() << "runs only as a child of the single-instance test";
  OpenSetupFile = [](QFile&) { return false; };
  TMinimisedBox box(SetupReadErrorText(), "READBOX");
  TProgramOptions opt;
  opt.OnWindowCreated = [](TfrmVarnosk& w) {
    auto* t = new QTimer(&w);
    QObject::connect(t, &QTimer::timeout, &w, [&w, t] {
      if (!w.StartDone() || !w.isVisible()) return;
      t->stop();
      Say("SHOWN");
      w.close();
    });
    t->start(20);
  };
  RunAndSayExit(opt);
}

TEST(SingleInstance, SecondStartRestoresTheFirstAndEndsAndAKilledFirstLeavesNothing) {
  QTemporaryDir dir;
  // Start hidden, so a restore is visible from outside.
  TAppSetup s = DefaultAppSetup({}, 795, 581);
  s.StartHide = true;
  ASSERT_TRUE(SaveAppSetup(dir.path() + "/Setup", s));
  QProcessEnvironment env = ProgramEnv("sim", dir.path(), dir.path());
  env.insert("VARNOSK_TEST_CHILD", "1");
  const int kWait = 30000;

  {
    TProgramChild first(env, kRun);
    ASSERT_TRUE(first.WaitFor("HIDDEN", kWait)) << first.Out().toStdString();
    TProgramChild second(env, kRun);
    ASSERT_TRUE(second.Finish(kWait));
    EXPECT_TRUE(second.Out().contains("EXIT 0")) << second.Out().toStdString();
    EXPECT_FALSE(second.Out().contains("WINDOW"));  // decided before building anything
    ASSERT_TRUE(first.WaitFor("RESTORED", kWait)) << first.Out().toStdString();
    EXPECT_TRUE(first.Finish(kWait));
    EXPECT_TRUE(first.Out().contains("EXIT 0"));
  }
  {
    TProgramChild crashed(env, kRun);
    ASSERT_TRUE(crashed.WaitFor("HIDDEN", kWait));
    crashed.Kill();
    TProgramChild next(env, kRun);  // nothing stale: runs as the first instance
    ASSERT_TRUE(next.WaitFor("HIDDEN", kWait)) << next.Out().toStdString();
    TProgramChild again(env, kRun);
    EXPECT_TRUE(again.Finish(kWait));
    EXPECT_FALSE(again.Out().contains("WINDOW"));
    EXPECT_TRUE(next.WaitFor("RESTORED", kWait));
    EXPECT_TRUE(next.Finish(kWait));
  }
}

// A start while another process holds the lock and nobody answers: one on
// its way out (killed, not yet reaped) lets go soon, and the program then
// starts; a hung one never does, and the program says so and ends.
TEST(SingleInstance, AStartWhileAHolderDoesNotAnswerRunsOnceTheLockIsFreeOrSaysWhy) {
  struct Case {
    const char* name;
    bool releaseAfter300Ms;  // else the lock stays and a socket takes the request
  };
  for (Case c : {Case{"a dying holder", true}, Case{"a hung holder", false}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    TAppSetup s = DefaultAppSetup({}, 795, 581);
    s.StartHide = true;
    ASSERT_TRUE(SaveAppSetup(dir.path() + "/Setup", s));
    const QString run = dir.path() + "/run";
    ASSERT_EQ(::mkdir(QFile::encodeName(run).constData(), 0700), 0);
    QProcessEnvironment env = ProgramEnv("sim", dir.path(), dir.path());
    env.insert("VARNOSK_TEST_CHILD", "1");
    env.insert("VARNOSK_TEST_GIVE_UP_MS", "1000");

    QString lockPath, serverName;
    {
      TScopedEnv runtime("VARNOSK_RUNTIME_DIR", run.toUtf8());
      const QString key = TSingleInstance::KeyForProgram(QCoreApplication::applicationFilePath());
      lockPath = TSingleInstance::LockPath(key);
      serverName = TSingleInstance::ServerName(key);
    }
    const int fd =
        ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // A hung holder's socket: the system takes connections, nobody answers.
    const int hung = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(hung, 0);
    if (!c.releaseAfter300Ms) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      const QByteArray path = QFile::encodeName(serverName);
      ASSERT_LT(size_t(path.size()), sizeof a.sun_path);
      std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
      ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ASSERT_EQ(::listen(hung, 4), 0);
    }
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (c.releaseAfter300Ms) ::close(fd);
    });
    TProgramChild next(env, kRun);
    if (c.releaseAfter300Ms) {
      EXPECT_TRUE(next.WaitFor("HIDDEN", 30000)) << next.Out().toStdString();
    } else {
      EXPECT_TRUE(next.Finish(30000));
      EXPECT_TRUE(next.Out().contains("EXIT 1")) << next.Out().toStdString();
      EXPECT_FALSE(next.Out().contains("WINDOW"));
      EXPECT_TRUE(next.Err().contains("varnosk: another instance holds " +
                                      QFile::encodeName(lockPath) +
                                      " but neither answers nor ends; not started\n"))
          << next.Err().toStdString();
    }
    release.join();
    if (!c.releaseAfter300Ms) ::close(fd);
    ::close(hung);
  }
}

// The first instance waits on its close's box (the settings cannot be
// written) when the program is started again: the box comes to the front,
// the later start waits while the first says it is closing, and runs in its
// place once the box is answered and the first has ended.
TEST(SingleInstance, ALaterStartWhileTheFirstWaitsOnItsCloseBoxShowsTheBoxAndRunsAfterIt) {
  QTemporaryDir dir;
  // A folder where the settings file should be: read as no file, never
  // written.
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/Setup/kept"));
  QProcessEnvironment env = ProgramEnv("sim", dir.path(), dir.path());
  const int kWait = 30000;

  TProgramChild first(env, "ProgramChild.CloseBox");
  ASSERT_TRUE(first.WaitFor("WRITEBOX", kWait)) << first.Out().toStdString();
  TProgramChild later(env, kRun);
  ASSERT_TRUE(first.WaitFor("FRONT", kWait)) << first.Out().toStdString();
  EXPECT_TRUE(first.Finish(kWait));
  EXPECT_TRUE(first.Out().contains("EXIT 0")) << first.Out().toStdString();
  // Not ended as a second start: it runs now.
  EXPECT_TRUE(later.WaitFor("WINDOW", kWait)) << later.Out().toStdString();
  EXPECT_TRUE(later.Running()) << later.Out().toStdString();
}

// The first instance still waits on its start's box (the settings cannot be
// read) when the program is started again: the box comes to the front and
// the later start ends, as at any second start; the first runs on once the
// box is answered.
TEST(SingleInstance, ALaterStartWhileTheFirstWaitsOnItsStartBoxShowsTheBoxAndEnds) {
  QTemporaryDir dir;
  ASSERT_TRUE(SaveAppSetup(dir.path() + "/Setup", DefaultAppSetup({}, 795, 581)));
  QProcessEnvironment env = ProgramEnv("sim", dir.path(), dir.path());
  const int kWait = 30000;

  TProgramChild first(env, "ProgramChild.MinimisedStartBox");
  ASSERT_TRUE(first.WaitFor("READBOX", kWait)) << first.Out().toStdString();
  TProgramChild later(env, kRun);
  ASSERT_TRUE(first.WaitFor("FRONT", kWait)) << first.Out().toStdString();
  EXPECT_TRUE(later.Finish(kWait)) << later.Out().toStdString();
  EXPECT_TRUE(later.Out().contains("EXIT 0")) << later.Out().toStdString();
  EXPECT_FALSE(later.Out().contains("WINDOW")) << later.Out().toStdString();
  EXPECT_TRUE(first.WaitFor("SHOWN", kWait)) << first.Out().toStdString();
  EXPECT_TRUE(first.Finish(kWait));
  EXPECT_TRUE(first.Out().contains("EXIT 0")) << first.Out().toStdString();
}
