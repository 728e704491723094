// The event log's lines and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <thread>

#include "app/EventLog.h"
#include "tests/app/ScopedEnv.h"

namespace {

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

class EventLogTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  TAppSetup S;
  TEventLog L{S};
  QDateTime now{QDate(2026, 12, 10), QTime(14, 5, 7)};
  std::vector<QString> failures;

  void SetUp() override {
    L.Now = [this] { return now; };
    L.OnWriteFailed = [this](const QString& p, const QString&) { failures.push_back(p); };
    S.LogFileDir.SetText(dir.path());
    S.LogFileName.SetText("events.log");
  }
  QString file() const { return dir.path() + "/events.log"; }
};

}  // namespace

TEST_F(EventLogTest, LinesAreDatedUtf8WithCrLfAndAppended) {
  S.KeepLog = true;
  QFile pre(file());
  ASSERT_TRUE(pre.open(QIODevice::WriteOnly));
  pre.write("old\r\n");
  pre.close();
  L.LogStartProgramm();
  now = now.addSecs(3);
  L.Log(QStringLiteral("Превышение уровня: GSM850 "));
  L.LogExitProgramm();
  // UTF-8 without a byte-order mark: "За" is D0 97 D0 B0.
  QByteArray want =
      "old\r\n10.12.2026 14:05:07:  \xD0\x97\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA "
      "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B.\r\n";
  want += QStringLiteral(
              "10.12.2026 14:05:10:  Превышение уровня: GSM850 \r\n"
              "10.12.2026 14:05:10:  Завершение программы.\r\n")
              .toUtf8();
  EXPECT_EQ(ReadFile(file()), want);
  EXPECT_FALSE(L.UseLog());
}

TEST_F(EventLogTest, NothingWithoutKeepLogNotEvenAPath) {
  S.KeepLog = false;
  S.NewLog = true;
  L.LogStartProgramm();
  L.Log("x");
  EXPECT_FALSE(QFile::exists(file()));
  EXPECT_FALSE(L.UseLog());
  EXPECT_EQ(S.LogFileName.Text(), "events.log");  // NewLog alone renames nothing
}

TEST_F(EventLogTest, NewFileAtStartIsNamedFromTheClock) {
  S.KeepLog = true;
  S.NewLog = true;
  L.LogStartProgramm();
  EXPECT_EQ(S.LogFileName.Text(), "10122026_140507.log");
  EXPECT_TRUE(QFile::exists(dir.path() + "/10122026_140507.log"));
}

TEST_F(EventLogTest, PathIsFixedUntilLogStopAndADeletedFileComesBack) {
  S.KeepLog = true;
  L.Log("one");
  S.LogFileName.SetText("other.log");
  L.Log("two");
  EXPECT_EQ(ReadFile(file()).count('\n'), 2);
  QFile::remove(file());
  L.Log("three");
  EXPECT_EQ(ReadFile(file()).count('\n'), 1);
  L.LogStop();
  L.Log("four");
  EXPECT_TRUE(QFile::exists(dir.path() + "/other.log"));
  // A folder given with its final separator gets no second one.
  S.LogFileDir.SetText(dir.path() + "/");
  L.LogStop();
  L.Log("five");
  EXPECT_EQ(L.LogPath(), dir.path() + "/other.log");
}

TEST_F(EventLogTest, AFailedLineIsReportedOnceAndTheNextLineTriesAgain) {
  S.KeepLog = true;
  S.LogFileDir.SetText(dir.path() + "/missing");
  L.Log("a");
  L.Log("b");
  EXPECT_EQ(failures.size(), 1u);
  QDir().mkpath(dir.path() + "/missing");
  L.Log("c");
  EXPECT_EQ(ReadFile(dir.path() + "/missing/events.log").count('\n'), 1);
  QDir(dir.path() + "/missing").removeRecursively();
  L.Log("d");  // failing again after a success is reported again
  EXPECT_EQ(failures.size(), 2u);
}

TEST_F(EventLogTest, EmptyFolderOrNameFromADamagedFileAreFilledIn) {
  TScopedEnv setupDir("VARNOSK_SETUP_DIR", dir.path().toUtf8());
  S.KeepLog = true;
  S.LogFileDir.SetText("");
  L.Log("x");
  EXPECT_TRUE(QFile::exists(dir.path() + "/Log/events.log"));
  // No name: one from the clock, kept in the settings and shown.
  int shown = 0;
  L.OnFileNameChanged = [&] { ++shown; };
  S.LogFileName.SetText("");
  L.LogStop();
  L.Log("y");
  EXPECT_EQ(S.LogFileName.Text(), "10122026_140507.log");
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(ReadFile(dir.path() + "/Log/10122026_140507.log"),
            QByteArray("10.12.2026 14:05:07:  y\r\n"));
  EXPECT_TRUE(failures.empty());
}

TEST_F(EventLogTest, ARelativeOrNulHoldingFolderMeansTheDefaultFolder) {
  QTemporaryDir cwd;
  const QString oldCwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(cwd.path()));
  TScopedEnv setupDir("VARNOSK_SETUP_DIR", dir.path().toUtf8());
  S.KeepLog = true;
  // The last one is absolute, but opened it would end at the NUL: a file
  // "out" beside the default folder.
  const QString nul = dir.path() + QStringLiteral("/out") + QChar(0) + QStringLiteral("x");
  for (const QString& rel :
       {QStringLiteral("."), QStringLiteral("logs"), QStringLiteral("Log/.."), nul}) {
    SCOPED_TRACE(QString(rel).replace(QChar(0), QStringLiteral("\\0")).toStdString());
    S.LogFileDir.SetText(rel);
    L.LogStop();
    L.Log("x");
    EXPECT_EQ(L.LogPath(), dir.path() + "/Log/events.log");
  }
  QDir::setCurrent(oldCwd);
  EXPECT_EQ(ReadFile(dir.path() + "/Log/events.log").count('\n'), 4);
  EXPECT_TRUE(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_FALSE(QFile::exists(dir.path() + "/out"));
  EXPECT_TRUE(failures.empty());
}

namespace {

// Files of this process may grow to Limit bytes at most; a write beyond is
// cut short, then fails (EFBIG, as on a full disk), also for root.
class TScopedFileSizeLimit {
 public:
  explicit TScopedFileSizeLimit(rlim_t Limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = Limit;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~TScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
};

}  // namespace

TEST_F(EventLogTest, ALineCutShortIsTakenBackSoTheFileHoldsWholeLines) {
  S.KeepLog = true;
  L.Log("one");
  const QByteArray first = ReadFile(file());
  ASSERT_EQ(first, QByteArray("10.12.2026 14:05:07:  one\r\n"));
  struct {
    const char* What;
    int Room;  // bytes the file may still grow by
  } cases[] = {{"cut in the middle", 10},
               {"cut before its CR LF", 38},
               {"cut before its LF", 39},
               {"no room at all", 0}};
  // "10.12.2026 14:05:07:  " is 22 bytes, the message 16, CR LF 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    {
      TScopedFileSizeLimit full(rlim_t(first.size() + c.Room));
      L.Log("two, not written");
    }
    EXPECT_EQ(ReadFile(file()), first);
  }
  EXPECT_EQ(failures.size(), 1u);  // reported once, not for every line
  // With room again the next line starts on a line of its own.
  L.Log("three");
  EXPECT_EQ(ReadFile(file()), first + "10.12.2026 14:05:07:  three\r\n");
}

TEST_F(EventLogTest, ANameThatIsNoFileOfTheFolderCountsAsNone) {
  const QString in = dir.path() + "/in";
  QDir().mkpath(in);
  S.KeepLog = true;
  S.LogFileDir.SetText(in);
  const struct {
    const char* What;
    QString Name;
  } names[] = {
      {"..", ".."},
      {".", "."},
      {"../out.log", "../out.log"},
      {"sub/x.log", "sub/x.log"},
      {"256 bytes on disk", QString(128, QChar(0x0416))},
      // A NUL ends the path where the file is opened: "a", or the folder.
      {"61 00 62", QString::fromLatin1("a\0b", 3)},
      {"00 78", QString::fromLatin1("\0x", 2)},
      {"2E 2E 00", QString::fromLatin1("..\0", 3)},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.What);
    S.LogFileName.SetText(n.Name);
    ASSERT_EQ(S.LogFileName.Text(), n.Name);  // stored as it is, NUL included
    L.LogStop();
    L.Log("x");
    EXPECT_EQ(L.LogPath(), in + "/10122026_140507.log");
    EXPECT_EQ(S.LogFileName.Text(), "10122026_140507.log");
  }
  EXPECT_EQ(ReadFile(in + "/10122026_140507.log").count('\n'), 8);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"in"});
  EXPECT_EQ(QDir(in).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"10122026_140507.log"});
  EXPECT_TRUE(failures.empty());
}

TEST_F(EventLogTest, AFifoOrADeviceFailsTheLineAndNeverBlocks) {
  struct Case {
    const char* name;
    QString path;  // empty: a FIFO in the test folder
    bool reader;   // the FIFO has a reader waiting
  };
  const Case cases[] = {
      {"FIFO without a reader", QString(), false},
      {"FIFO with a reader", QString(), true},
      {"character device", QStringLiteral("/dev/null"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = c.path.isEmpty() ? file() : c.path;
    if (c.path.isEmpty()) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    const int reader =
        c.reader ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK) : -1;
    QFileInfo fi(path);
    S.KeepLog = true;
    S.LogFileDir.SetText(fi.absolutePath());
    S.LogFileName.SetText(fi.fileName());
    TEventLog log{S};
    failures.clear();
    log.OnWriteFailed = [this](const QString& p, const QString&) { failures.push_back(p); };
    std::atomic<bool> done{false};
    std::thread line([&] {
      log.Log("x");
      done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000) QThread::msleep(5);
    const bool returned = done;
    // Release a writer stuck in its open, so the test can end.
    const int release =
        returned ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    line.join();
    EXPECT_TRUE(returned) << "the line blocked";
    EXPECT_EQ(failures.size(), 1u);
    if (reader >= 0) {
      char buf[64];
      EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the line went into the FIFO";
      ::close(reader);
    }
    if (release >= 0) ::close(release);
    if (c.path.isEmpty()) QFile::remove(path);
  }
}
