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
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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
#include "tests/app/ScopedEnv.h"

namespace {

void Say(const char* Line) {
  std::printf("%s\n", Line);
  std::fflush(stdout);
}

class TChild {
 public:
  explicit TChild(const QProcessEnvironment& Env) {
    p_.setProcessEnvironment(Env);
    p_.setProcessChannelMode(QProcess::SeparateChannels);
    p_.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ProgramChild.Run"});
  }
  ~TChild() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }
  bool WaitFor(const QByteArray& Word, int TimeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!out_.contains(Word)) {
      if (t.elapsed() > TimeoutMs) return false;
      p_.waitForReadyRead(50);
      out_ += p_.readAllStandardOutput();
      if (p_.state() == QProcess::NotRunning) {
        out_ += p_.readAllStandardOutput();
        return out_.contains(Word);
      }
    }
    return true;
  }
  bool Finish(int TimeoutMs) {
    bool done = p_.waitForFinished(TimeoutMs);
    out_ += p_.readAllStandardOutput();
    return done && p_.exitStatus() == QProcess::NormalExit && p_.exitCode() == 0;
  }
  void Kill() {
    p_.kill();
    p_.waitForFinished(5000);
  }
  const QByteArray& Out() const { return out_; }
  QByteArray Err() { return p_.readAllStandardError(); }

 private:
  QProcess p_;
  QByteArray out_;
};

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
  int rc = RunProgram(*qobject_cast<QApplication*>(QCoreApplication::instance()), opt);
  std::printf("EXIT %d\n", rc);
  std::fflush(stdout);
}

TEST(SingleInstance, SecondStartRestoresTheFirstAndEndsAndAKilledFirstLeavesNothing) {
  QTemporaryDir dir;
  // Start hidden, so a restore is visible from outside.
  TAppSetup s = DefaultAppSetup({}, 795, 581);
  s.StartHide = true;
  ASSERT_TRUE(SaveAppSetup(dir.path() + "/Setup", s));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VARNOSK_TEST_CHILD", "1");
  env.insert("VARNOSK_TARGET", "sim");
  env.insert("VARNOSK_SETUP_DIR", dir.path());
  env.insert("VARNOSK_RUNTIME_DIR", dir.path() + "/run");
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  const int kWait = 30000;

  {
    TChild first(env);
    ASSERT_TRUE(first.WaitFor("HIDDEN", kWait)) << first.Out().toStdString();
    TChild second(env);
    ASSERT_TRUE(second.Finish(kWait));
    EXPECT_TRUE(second.Out().contains("EXIT 0")) << second.Out().toStdString();
    EXPECT_FALSE(second.Out().contains("WINDOW"));  // decided before building anything
    ASSERT_TRUE(first.WaitFor("RESTORED", kWait)) << first.Out().toStdString();
    EXPECT_TRUE(first.Finish(kWait));
    EXPECT_TRUE(first.Out().contains("EXIT 0"));
  }
  {
    TChild crashed(env);
    ASSERT_TRUE(crashed.WaitFor("HIDDEN", kWait));
    crashed.Kill();
    TChild next(env);  // nothing stale: runs as the first instance
    ASSERT_TRUE(next.WaitFor("HIDDEN", kWait)) << next.Out().toStdString();
    TChild again(env);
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNOSK_TEST_CHILD", "1");
    env.insert("VARNOSK_TARGET", "sim");
    env.insert("VARNOSK_SETUP_DIR", dir.path());
    env.insert("VARNOSK_RUNTIME_DIR", run);
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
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
    TChild next(env);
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
