// One running instance per program file name: in-process checks of the
// key and the lock, and real processes started side by side.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include "platform/SingleInstance.h"

namespace {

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

TEST_F(SingleInstanceInProcess, SecondHolderOfTheKeyAsksTheFirstToRestore) {
  int restores = 0;
  TSingleInstance first(QStringLiteral("4B4559"));
  first.OnRestoreRequest = [&] { ++restores; };
  ASSERT_FALSE(first.AlreadyRunning());
  TSingleInstance other(QStringLiteral("4F54484552"));
  EXPECT_FALSE(other.AlreadyRunning()) << "another key is another program";
  {
    TSingleInstance second(QStringLiteral("4B4559"));
    EXPECT_TRUE(second.AlreadyRunning());
  }
  QDeadlineTimer t(5000);
  while (restores == 0 && !t.hasExpired()) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  EXPECT_EQ(restores, 1);
}

TEST_F(SingleInstanceInProcess, KeyIsFreeAgainWhenTheFirstEnds) {
  {
    TSingleInstance first(QStringLiteral("4B4559"));
    ASSERT_FALSE(first.AlreadyRunning());
  }
  TSingleInstance next(QStringLiteral("4B4559"));
  EXPECT_FALSE(next.AlreadyRunning());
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
    EXPECT_FALSE(first.AlreadyRunning());
    TSingleInstance second(QStringLiteral("4B4559"));
    EXPECT_FALSE(second.AlreadyRunning()) << "no lock was taken there";
    EXPECT_TRUE(QDir(real).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  }
}

// Real processes: the probe prints "first" and stays, or "second" and ends
// with code 3; the first prints "restore" for each restore request.
class SingleInstanceProcesses : public RuntimeDirFixture {
 protected:
  std::unique_ptr<QProcess> Start(
      const QString& Program = QString::fromUtf8(SINGLE_INSTANCE_PROBE)) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNOSK_RUNTIME_DIR"), dir.path());
    p->setProcessEnvironment(env);
    p->start(Program, {});
    EXPECT_TRUE(p->waitForStarted(5000));
    return p;
  }
  // Waits until the process printed Line.
  static bool WaitLine(QProcess& P, const QByteArray& Line, int Ms = 10000) {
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
  auto first = Start();
  ASSERT_TRUE(WaitLine(*first, "first"));
  auto second = Start();
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitCode(), 3);
  EXPECT_TRUE(WaitLine(*first, "restore"));
  EXPECT_EQ(first->state(), QProcess::Running);
  End(*first);
}

TEST_F(SingleInstanceProcesses, KilledFirstLeavesNothingStale) {
  auto first = Start();
  ASSERT_TRUE(WaitLine(*first, "first"));
  first->kill();  // no chance to clean up
  ASSERT_TRUE(first->waitForFinished(5000));
  auto next = Start();
  EXPECT_TRUE(WaitLine(*next, "first"));
  auto third = Start();
  ASSERT_TRUE(third->waitForFinished(10000));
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
    QDeadlineTimer t(10000);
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
  auto other = Start(otherName);
  EXPECT_TRUE(WaitLine(*other, "first")) << "a copy under another name runs on its own";
  auto moved = Start(sameName);
  ASSERT_TRUE(moved->waitForFinished(10000));
  EXPECT_EQ(moved->exitCode(), 3) << "the same name in another folder is the same program";
  End(*other);
  End(*first);
}

}  // namespace
