// One running instance per program file name: in-process checks of the
// key and the lock, and real processes started side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/SingleInstance.h"

namespace {

using namespace std::chrono_literals;

TEST(SingleInstanceKey, HexOfTheFileNameOnly) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"A.exe", "412E657865"},
      {"/opt/x/A.exe", "412E657865"},
      {"/home/u/bin/varnosk", "7661726E6F736B"},
      {"/home/u/bin/Varnosk", "5661726E6F736B"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TSingleInstance::KeyForProgram(QString::fromLatin1(c.path)),
              QString::fromLatin1(c.key))
        << c.path;
}

// Points the runtime folder of this process at a fresh folder.
class RuntimeDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    saved = qgetenv("VARNOSK_RUNTIME_DIR");
    qputenv("VARNOSK_RUNTIME_DIR", dir.path().toUtf8());
  }
  void TearDown() override { qputenv("VARNOSK_RUNTIME_DIR", saved); }
  QTemporaryDir dir;
  QByteArray saved;
};

using SingleInstanceInProcess = RuntimeDirFixture;

// The later start runs in a thread of its own: the first instance answers
// from this thread's event loop.
TOtherInstance CheckWhilePumping(TSingleInstance& Later) {
  std::atomic<bool> done{false};
  TOtherInstance result = TOtherInstance::None;
  std::thread t([&] {
    result = Later.AlreadyRunning();
    done = true;
  });
  while (!done) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  t.join();
  return result;
}

TEST_F(SingleInstanceInProcess, SecondHolderOfTheKeyAsksTheFirstToRestore) {
  int restores = 0;
  TSingleInstance first(QStringLiteral("4B4559"));
  first.OnRestoreRequest = [&] {
    ++restores;
    return TRestoreAnswer::Restored;
  };
  ASSERT_EQ(first.AlreadyRunning(), TOtherInstance::None);
  TSingleInstance other(QStringLiteral("4F54484552"));
  EXPECT_EQ(other.AlreadyRunning(), TOtherInstance::None) << "another key is another program";
  {
    TSingleInstance second(QStringLiteral("4B4559"));
    EXPECT_EQ(CheckWhilePumping(second), TOtherInstance::Restored);
  }
  EXPECT_EQ(restores, 1) << "confirmed only after it was taken";
}

TEST_F(SingleInstanceInProcess, KeyIsFreeAgainWhenTheFirstEnds) {
  {
    TSingleInstance first(QStringLiteral("4B4559"));
    ASSERT_EQ(first.AlreadyRunning(), TOtherInstance::None);
  }
  TSingleInstance next(QStringLiteral("4B4559"));
  EXPECT_EQ(next.AlreadyRunning(), TOtherInstance::None);
}

TEST_F(SingleInstanceInProcess, UntrustedRuntimeFolderLetsTheProgramRun) {
  // A link planted where our folder should be, or a folder others may
  // write to, is not trusted: the check gives up and the program runs
  // rather than talk through it.
  struct Case {
    const char* name;
    bool link;
    QFileDevice::Permissions perms;
  } cases[] = {
      {"planted link", true, {}},
      {"open to others", false,
       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther},
      {"open to the group", false,
       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
           QFileDevice::WriteGroup | QFileDevice::ExeGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString real = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".real"));
    ASSERT_TRUE(QDir().mkdir(real));
    QString runtime = real;
    if (c.link) {
      runtime = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".link"));
      ASSERT_TRUE(QFile::link(real, runtime));
    } else {
      ASSERT_TRUE(QFile::setPermissions(real, c.perms));
    }
    qputenv("VARNOSK_RUNTIME_DIR", runtime.toUtf8());
    TSingleInstance first(QStringLiteral("4B4559"));
    EXPECT_EQ(first.AlreadyRunning(), TOtherInstance::None);
    TSingleInstance second(QStringLiteral("4B4559"));
    EXPECT_EQ(second.AlreadyRunning(), TOtherInstance::None) << "no lock was taken there";
    EXPECT_TRUE(QDir(real).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  }
}

// Real processes: the probe prints "first" and stays, or "second" and ends
// with code 3; the first prints "restore" for each restore request.
class SingleInstanceProcesses : public RuntimeDirFixture {
 protected:
  std::unique_ptr<QProcess> Start(
      const QStringList& Args = {},
      const QString& Program = QString::fromUtf8(SINGLE_INSTANCE_PROBE)) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNOSK_RUNTIME_DIR"), dir.path());
    p->setProcessEnvironment(env);
    p->start(Program, Args);
    EXPECT_TRUE(p->waitForStarted(60000));
    return p;
  }
  // Waits until the process printed Line.
  static bool WaitLine(QProcess& P, const QByteArray& Line, int Ms = 60000) {
    QDeadlineTimer t(Ms);
    QByteArray seen;
    while (!t.hasExpired()) {
      seen += P.readAllStandardOutput();
      if (seen.split('\n').contains(Line)) return true;
      if (P.state() == QProcess::NotRunning) {
        seen += P.readAllStandardOutput();
        return seen.split('\n').contains(Line);
      }
      P.waitForReadyRead(50);
    }
    return false;
  }
  static void End(QProcess& P) {
    if (P.state() != QProcess::NotRunning) {
      P.kill();
      P.waitForFinished(5000);
    }
  }
};

TEST_F(SingleInstanceProcesses, SecondStartRestoresTheFirstAndEnds) {
  struct Case {
    const char* name;
    const char* firstArg;
    bool firstEnds;  // the first ends right after confirming
  } cases[] = {
      {"the first runs on", "", false},
      // Its confirmation must have gone out before it ends, or the later
      // start takes the free lock and runs in its place.
      {"the first ends right after confirming", "quit-on-restore", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = Start({QString::fromLatin1(c.firstArg)});
    ASSERT_TRUE(WaitLine(*first, "first"));
    auto second = Start();
    EXPECT_TRUE(WaitLine(*second, "second"));
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitCode(), 3);
    EXPECT_TRUE(WaitLine(*first, "restore"));
    if (c.firstEnds) {
      EXPECT_TRUE(first->waitForFinished(60000));
      EXPECT_EQ(first->exitCode(), 0);
    } else {
      EXPECT_EQ(first->state(), QProcess::Running);
    }
    End(*first);
  }
}

// A holder of the probe's key played by this process: it takes the lock
// before the probe starts and behaves as the case says, in a thread of its
// own (plain system calls: no event loop needed).
class TFakeHolder {
 public:
  enum TKind {
    NoServer,     // holds the lock for 0.3 s and never listens (a process dying)
    Silent,       // takes the request, never confirms, then lets the lock go
    ConfirmLate,  // takes the request and confirms it 1 s later
    Hung,         // takes the request and does nothing more
    // Takes the request and says it is closing, again every 0.3 s for
    // twice a later start's give-up of 3 s, then lets the lock go.
    ClosingLong,
  };
  explicit TFakeHolder(TKind Kind) : kind_(Kind) {
    const QString key = TSingleInstance::KeyForProgram(QString::fromUtf8(SINGLE_INSTANCE_PROBE));
    lockFd_ = ::open(QFile::encodeName(TSingleInstance::LockPath(key)).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    locked_ = lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
    if (kind_ != NoServer) {
      const QByteArray path = QFile::encodeName(TSingleInstance::ServerName(key));
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path, path.constData(),
                  std::min<size_t>(path.size(), sizeof a.sun_path - 1));
      server_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::unlink(path.constData());
      listening_ = server_ >= 0 &&
                   ::bind(server_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                   ::listen(server_, 4) == 0;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~TFakeHolder() {
    stop_ = true;
    thread_.join();
    for (int fd : {conn_, server_, lockFd_})
      if (fd >= 0) ::close(fd);
  }
  bool Ready() const { return locked_ && (kind_ == NoServer || listening_); }
  bool GotRequest() const { return gotRequest_; }

 private:
  // Sleeps Ms unless the holder is being torn down.
  void Pause(int Ms) {
    for (int i = 0; i < Ms / 10 && !stop_; ++i) std::this_thread::sleep_for(10ms);
  }
  void ReleaseLock() {
    ::close(lockFd_);
    lockFd_ = -1;
  }
  void Run() {
    if (kind_ == NoServer) {
      Pause(300);
      ReleaseLock();
      return;
    }
    // The request: accepted and read to its end.
    std::string line;
    while (!stop_ && line.find('\n') == std::string::npos) {
      pollfd p{conn_ >= 0 ? conn_ : server_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      if (conn_ < 0) {
        conn_ = ::accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      char buf[64];
      const ssize_t n = ::read(conn_, buf, sizeof buf);
      if (n <= 0) {
        // Given up before it asked: the next connection is served, as
        // the real server does.
        ::close(conn_);
        conn_ = -1;
        line.clear();
        continue;
      }
      line.append(buf, size_t(n));
    }
    gotRequest_ = line == "restore\n";
    switch (kind_) {
      case Silent:
        ReleaseLock();  // the connection stays open, unanswered
        break;
      case ClosingLong:
        for (int i = 0; i < 20 && !stop_; ++i) {
          if (::send(conn_, "closing\n", 8, MSG_NOSIGNAL) != 8) return;
          Pause(300);
        }
        ReleaseLock();
        break;
      case ConfirmLate:
        Pause(1000);
        // The later start may have gone: no SIGPIPE for this test program.
        if (::send(conn_, "restored\n", 9, MSG_NOSIGNAL) != 9) return;
        break;
      default:
        break;
    }
    while (!stop_) Pause(10);
  }

  TKind kind_;
  int lockFd_ = -1, server_ = -1, conn_ = -1;
  bool locked_ = false, listening_ = false;
  std::atomic<bool> stop_{false}, gotRequest_{false};
  std::thread thread_;
};

// A later start ends only when the holder has confirmed; otherwise it takes
// the lock once it is free, and gives up (code 4) only on a holder that
// neither confirms nor lets go.
TEST_F(SingleInstanceProcesses, ALaterStartEndsOnlyOnAConfirmation) {
  struct Case {
    const char* name;
    TFakeHolder::TKind holder;
    const char* line;  // what the later start says
    int exitCode;      // -1: it runs on
    bool request;      // the holder got the restore request
    // Short only where the give-up is what the case is about: elsewhere a
    // give-up must not come before the holder's late answer, however slow
    // a busy machine makes it.
    int giveUpMs;
  } cases[] = {
      {"lock held 0.3 s, nobody listening", TFakeHolder::NoServer, "first", -1, false, 60000},
      {"request taken, never confirmed, then the lock is free", TFakeHolder::Silent, "first", -1,
       true, 60000},
      {"request confirmed after 1 s", TFakeHolder::ConfirmLate, "second", 3, true, 60000},
      {"request taken, the holder hangs", TFakeHolder::Hung, "hung", 4, true, 3000},
      {"told closing past the give-up, then the lock is free", TFakeHolder::ClosingLong, "first",
       -1, true, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeHolder holder(c.holder);
    ASSERT_TRUE(holder.Ready());
    auto later = Start({QStringLiteral("give-up=%1").arg(c.giveUpMs)});
    EXPECT_TRUE(WaitLine(*later, c.line, 90000));
    if (c.exitCode >= 0) {
      ASSERT_TRUE(later->waitForFinished(90000));
      EXPECT_EQ(later->exitCode(), c.exitCode);
    } else {
      EXPECT_EQ(later->state(), QProcess::Running);
    }
    EXPECT_EQ(holder.GotRequest(), c.request);
    End(*later);
  }
}

TEST_F(SingleInstanceProcesses, AClosingFirstIsWaitedForAndReplaced) {
  // A first instance that is closing takes no request, whether it says so
  // or not: the later start does not end with it but runs in its place.
  struct Case {
    const char* mode;
    const char* said;  // what the closing first prints for the request
  } cases[] = {
      {"refuse", "refused"},   // declines and ends 0.3 s later
      {"closing", "closing"},  // says so until its input closes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto closing = Start({QString::fromLatin1(c.mode)});
    ASSERT_TRUE(WaitLine(*closing, "first"));
    auto later = Start();
    EXPECT_TRUE(WaitLine(*closing, c.said));
    closing->closeWriteChannel();
    ASSERT_TRUE(closing->waitForFinished(60000));
    EXPECT_TRUE(WaitLine(*later, "first"));
    auto third = Start();
    ASSERT_TRUE(third->waitForFinished(60000));
    EXPECT_EQ(third->exitCode(), 3);
    EXPECT_TRUE(WaitLine(*later, "restore")) << "it serves restore requests";
    End(*later);
  }
}

// A closing first says so at once and then again and again while it lasts,
// on the same connection, and brings forward what its close waits on once
// per request; the connection ends with the process.
TEST_F(SingleInstanceProcesses, AClosingFirstSaysSoUntilItEnds) {
  auto closing = Start({QStringLiteral("closing")});
  ASSERT_TRUE(WaitLine(*closing, "first"));
  const QString key = TSingleInstance::KeyForProgram(QString::fromUtf8(SINGLE_INSTANCE_PROBE));
  const QByteArray path = QFile::encodeName(TSingleInstance::ServerName(key));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(size_t(path.size()), sizeof a.sun_path);
  std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::send(fd, "restore\n", 8, MSG_NOSIGNAL), 8);
  // Reads until Lines lines have come or the connection ends.
  std::string got;
  auto readLines = [&](int Lines) {
    QDeadlineTimer t(30000);
    while (std::count(got.begin(), got.end(), '\n') < Lines && !t.hasExpired()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, size_t(n));
    }
    return true;
  };
  ASSERT_TRUE(readLines(3));
  EXPECT_EQ(got.substr(0, 24), "closing\nclosing\nclosing\n");
  closing->closeWriteChannel();
  ASSERT_TRUE(closing->waitForFinished(60000));
  EXPECT_FALSE(readLines(1000)) << "the connection ends with the process";
  EXPECT_EQ(closing->readAllStandardOutput(), "closing\n") << "once for the one request";
  ::close(fd);
}

TEST_F(SingleInstanceProcesses, KilledFirstLeavesNothingStale) {
  auto first = Start();
  ASSERT_TRUE(WaitLine(*first, "first"));
  first->kill();  // no chance to clean up
  ASSERT_TRUE(first->waitForFinished(60000));
  auto next = Start();
  EXPECT_TRUE(WaitLine(*next, "first"));
  auto third = Start();
  ASSERT_TRUE(third->waitForFinished(60000));
  EXPECT_EQ(third->exitCode(), 3);
  EXPECT_TRUE(WaitLine(*next, "restore")) << "the new first instance serves restore requests";
  End(*next);
}

TEST_F(SingleInstanceProcesses, StartedTogetherExactlyOneRuns) {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<QProcess>> ps;
    for (int i = 0; i < 4; ++i) ps.push_back(Start());
    // Each one either ends as a second start or says it is the first.
    int firsts = 0;
    int seconds = 0;
    std::vector<QByteArray> out(ps.size());
    std::vector<bool> decided(ps.size(), false);
    QDeadlineTimer t(60000);
    while (firsts + seconds < static_cast<int>(ps.size()) && !t.hasExpired()) {
      for (size_t i = 0; i < ps.size(); ++i) {
        if (decided[i]) continue;
        ps[i]->waitForReadyRead(5);
        out[i] += ps[i]->readAllStandardOutput();
        if (out[i].split('\n').contains("first")) {
          ++firsts;
          decided[i] = true;
        } else if (ps[i]->state() == QProcess::NotRunning) {
          if (ps[i]->exitCode() == 3) ++seconds;
          decided[i] = true;
        }
      }
    }
    EXPECT_EQ(firsts, 1) << "round " << round;
    EXPECT_EQ(seconds, 3) << "round " << round;
    for (auto& p : ps) End(*p);
  }
}

TEST_F(SingleInstanceProcesses, FileNameIsTheKeyNotTheFolder) {
  QTemporaryDir copies;
  ASSERT_TRUE(copies.isValid());
  const QString probe = QString::fromUtf8(SINGLE_INSTANCE_PROBE);
  const QString sameName = copies.filePath(QFileInfo(probe).fileName());
  const QString otherName = copies.filePath(QStringLiteral("other_probe"));
  ASSERT_TRUE(QFile::copy(probe, sameName));
  ASSERT_TRUE(QFile::copy(probe, otherName));

  auto first = Start();
  ASSERT_TRUE(WaitLine(*first, "first"));
  auto other = Start({}, otherName);
  EXPECT_TRUE(WaitLine(*other, "first")) << "a copy under another name runs on its own";
  auto moved = Start({}, sameName);
  ASSERT_TRUE(moved->waitForFinished(60000));
  EXPECT_EQ(moved->exitCode(), 3) << "the same name in another folder is the same program";
  End(*other);
  End(*first);
}

}  // namespace
