// The event log's lines and files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/EventLog.h"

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

TEST_F(EventLogTest, LinesAreDatedCp1251WithCrLfAndAppended) {
  S.KeepLog = true;
  QFile pre(file());
  ASSERT_TRUE(pre.open(QIODevice::WriteOnly));
  pre.write("old\r\n");
  pre.close();
  L.LogStartProgramm();
  now = now.addSecs(3);
  L.Log(QStringLiteral("Превышение уровня: GSM850 "));
  L.LogExitProgramm();
  QByteArray want =
      "old\r\n10.12.2026 14:05:07:  \xC7\xE0\xEF\xF3\xF1\xEA \xEF\xF0\xEE\xE3\xF0"
      "\xE0\xEC\xEC\xFB.\r\n"
      "10.12.2026 14:05:10:  \xCF\xF0\xE5\xE2\xFB\xF8\xE5\xED\xE8\xE5 \xF3\xF0\xEE"
      "\xE2\xED\xFF: GSM850 \r\n"
      "10.12.2026 14:05:10:  \xC7\xE0\xE2\xE5\xF0\xF8\xE5\xED\xE8\xE5 \xEF\xF0\xEE"
      "\xE3\xF0\xE0\xEC\xEC\xFB.\r\n";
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
  qputenv("VARNOSK_SETUP_DIR", dir.path().toUtf8());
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
  qunsetenv("VARNOSK_SETUP_DIR");
  EXPECT_EQ(S.LogFileName.Text(), "10122026_140507.log");
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(ReadFile(dir.path() + "/Log/10122026_140507.log"),
            QByteArray("10.12.2026 14:05:07:  y\r\n"));
  EXPECT_TRUE(failures.empty());
}
