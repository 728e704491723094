// The binary exchange log: the record's bytes, and what the link writes
// into the file once a Connect has started it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <optional>
#include <vector>

#include "link/CommandQueue.h"
#include "link/DeviceLink.h"
#include "link/IOLogRec.h"
#include "link/MyProcs.h"
#include "platform/GuiThread.h"
#include "sim/SimDevice.h"
#include "sim/SimUsbLib.h"
#include "tests/app/ScopedEnv.h"
#include "tests/common/PumpUntil.h"

namespace {

struct TRec {
  uint8_t Done, NDev, Cmd;
  int32_t Size, AStep;
  uint8_t Result, Ansf, Block;
  uint32_t TOut;
  std::vector<uint8_t> Bytes;  // all 48
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }

// A time zone for one scope; the C library's view of it follows TZ both ways.
class TScopedTimeZone {
 public:
  explicit TScopedTimeZone(const char* Tz) {
    env_.emplace("TZ", Tz);
    ::tzset();
  }
  ~TScopedTimeZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<TScopedEnv> env_;
};

std::vector<TRec> ReadLog(const std::string& Path, qint64* Size = nullptr) {
  QFile f(QString::fromStdString(Path));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << Path;
  const QByteArray all = f.readAll();
  if (Size) *Size = all.size();
  std::vector<TRec> recs;
  for (qsizetype at = 0; at + kIOLogRecSize <= all.size(); at += kIOLogRecSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(all.constData() + at);
    TRec r;
    r.Done = p[8];
    r.NDev = p[9];
    r.Cmd = p[10];
    r.Size = static_cast<int32_t>(Le32(p + 12));
    r.Result = p[16];
    r.Ansf = p[17];
    r.AStep = static_cast<int32_t>(Le32(p + 20));
    r.TOut = Le32(p + 24);
    r.Block = p[28];
    r.Bytes.assign(p, p + kIOLogRecSize);
    recs.push_back(r);
  }
  return recs;
}

TIOCmd Request(uint8_t Code, int32_t AStep, uint32_t TOut = 500) {
  TIOCmd c;
  c.NDev = 1;
  c.Cmd = Code;
  c.Ansf = true;
  c.TOut = TOut;
  c.MaxRepeat = 1;
  c.AStep = AStep;
  return c;
}

// The link to the simulated USB device with the log on, into a temporary folder.
struct LoggedLink : ::testing::Test {
  QTemporaryDir Dir;
  TSimDevice Sim;
  TSimUsbLib Usb{Sim};
  TDeviceLink Link{Usb};
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Link.LogDir = (Dir.path() + "/~Log").toStdString();
    ASSERT_TRUE(Link.Connect("VARN41", true, 19200, true));
    ASSERT_TRUE(Link.FWrLog());
  }
  void TearDown() override { Link.Shutdown(); }
  bool Drained() {
    return PumpUntil([&] { return Link.Queue().Count() == 0; });
  }
};

}  // namespace

TEST(IOLogRec, EveryFieldSitsAtItsOffsetLittleEndian) {
  TIOCmd c;
  c.NDev = 0x11;
  c.Cmd = 0x22;
  c.Size = 0x01020304;
  c.Result = true;
  c.Ansf = true;
  c.AStep = -2;
  c.TOut = 0x0A0B0C0D;
  c.Block = 0x77;
  for (int i = 0; i < 256; ++i) c.Data[i] = static_cast<uint8_t>(0x80 + i);
  c.szWaitData = 0x55;
  c.MaxRepeat = 0x66;
  // 36526.75: 1 January 2000, 18:00.
  const uint8_t want[48] = {0x00, 0x00, 0x00, 0x00, 0xD8, 0xD5, 0xE1, 0x40,  // DateTime
                            0x01, 0x11, 0x22, 0x00,                          // Done NDev Cmd fill
                            0x04, 0x03, 0x02, 0x01,                          // Size
                            0x01, 0x01, 0x00, 0x00,                          // Result Ansf fill
                            0xFE, 0xFF, 0xFF, 0xFF,                          // AStep
                            0x0D, 0x0C, 0x0B, 0x0A,                          // TOut
                            0x77,                                            // Block
                            0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,  // Data[0..15]
                            0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,  //
                            0x00, 0x00, 0x00};                               // fill
  const TIOLogRec r = MakeIOLogRec(c, true, 36526.75);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), std::vector<uint8_t>(want, want + 48));
  EXPECT_EQ(MakeIOLogRec(c, false, 0)[8], 0);
}

TEST(IOLogRec, LocalTimeAsDaysSinceTheLastDayOf1899) {
  struct TCase {
    QDate Date;
    QTime Time;
    double Days;
  } cases[] = {
      {{1899, 12, 30}, {0, 0}, 0.0},
      {{1900, 1, 1}, {12, 0}, 2.5},
      {{2000, 1, 1}, {18, 0}, 36526.75},
      {{2026, 12, 12}, {6, 0, 0}, 46368.25},
  };
  for (const TCase& c : cases)
    EXPECT_DOUBLE_EQ(DateTimeToDays(QDateTime(c.Date, c.Time)), c.Days)
        << c.Date.toString().toStdString();
}

TEST_F(LoggedLink, EachCommandGetsItsQueuedRecordAsGivenAndItsDoneRecordAsCompleted) {
  Sim.SetVersion(0x12, 0x34);
  TIOCmd version = Request(0x01, 7, 0);  // TOut left to the queue
  version.Data[0] = 0xEE;                // beyond Size: recorded all the same
  version.Result = true;                 // whatever the caller's record holds
  ASSERT_TRUE(Link.SendTurn(version, nullptr, false));
  TIOCmd silent = Request(0x02, 8);
  silent.Ansf = false;  // no reply expected: no done record
  ASSERT_TRUE(Link.SendTurn(silent, nullptr, false));
  ASSERT_TRUE(Drained());
  const std::vector<TRec> recs = ReadLog(Link.LogFileName());
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].Done, 0);
  EXPECT_EQ(recs[0].AStep, 7);
  EXPECT_EQ(recs[0].TOut, 0u) << "as the caller gave it";
  EXPECT_EQ(recs[0].Result, 1) << "as the caller gave it";
  EXPECT_EQ(recs[0].Bytes[29], 0xEE);
  EXPECT_EQ(recs[1].Done, 0);
  EXPECT_EQ(recs[1].AStep, 8);
  EXPECT_EQ(recs[1].Result, 0);
  EXPECT_EQ(recs[2].Done, 1);
  EXPECT_EQ(recs[2].AStep, 7);
  EXPECT_EQ(recs[2].Result, 1);
  EXPECT_EQ(recs[2].TOut, 500u);
  EXPECT_EQ(recs[2].Size, 2) << "the reply's";
  EXPECT_EQ(recs[2].Bytes[29], 0x12);
  EXPECT_EQ(recs[2].Bytes[30], 0x34);
  // The records carry today's local time.
  const double now = DateTimeToDays(QDateTime::currentDateTime());
  double t = 0;
  std::memcpy(&t, recs[2].Bytes.data(), 8);  // the host is little-endian
  EXPECT_NEAR(t, now, 1.0 / 24);
}

// The records carry the local time of the program's time zone: here one
// 5 h 30 min east of UTC, without daylight saving.
TEST_F(LoggedLink, RecordsCarryTheLocalTimeOfTheTimeZone) {
  constexpr int kEastSecs = 5 * 3600 + 30 * 60;
  TScopedTimeZone zone("VNK-5:30");
  const QDateTime before = QDateTime::currentDateTimeUtc();
  TIOCmd c = Request(0x01, 1);
  ASSERT_TRUE(Link.SendTurn(c, nullptr, false));
  ASSERT_TRUE(Drained());
  const QDateTime after = QDateTime::currentDateTimeUtc();
  const std::vector<TRec> recs = ReadLog(Link.LogFileName());
  ASSERT_EQ(recs.size(), 2u);
  // The UTC instants' fields moved east, as days since 30 December 1899.
  const double earliest = DateTimeToDays(before.addSecs(kEastSecs));
  const double latest = DateTimeToDays(after.addSecs(kEastSecs));
  for (const TRec& r : recs) {
    const double t = std::bit_cast<double>(Le64(r.Bytes.data()));
    EXPECT_GE(t, earliest) << std::setprecision(12) << t;
    EXPECT_LE(t, latest) << std::setprecision(12) << t;
  }
}

// Without a folder of its own the log goes into "~Log" in the program's
// folder, which is made when missing.
TEST(IOLog, TheDefaultFolderIsTildeLogInTheProgramFolder) {
  const QString dir = QFileInfo(GetExeDir() + "~Log").absoluteFilePath();
  const bool existed = QFileInfo::exists(dir);
  TSimDevice sim;
  TSimUsbLib usb{sim};
  TDeviceLink link{usb};
  ASSERT_TRUE(link.Connect("VARN41", true, 19200, true));
  const QFileInfo file(QString::fromStdString(link.LogFileName()));
  link.Shutdown();
  EXPECT_EQ(file.absolutePath().toStdString(), dir.toStdString());
  EXPECT_TRUE(file.isFile());
  QFile::remove(file.absoluteFilePath());
  if (!existed) QDir().rmdir(dir);
}

TEST_F(LoggedLink, ARefusedCommandGetsItsQueuedRecordAndNeverADoneOne) {
  // The GUI thread queues 33 commands without handing the queue thread
  // anything: the head cannot complete meanwhile, so the queue fills.
  int accepted = 0;
  for (int i = 0; i < 33; ++i) {
    TIOCmd c = Request(0x01, 100 + i);
    accepted += Link.SendTurn(
        c, [](TIOCmd) {}, false);
  }
  ASSERT_EQ(accepted, 32);
  ASSERT_TRUE(PumpUntil([&] { return Link.Queue().Count() == 0; }, 120000));
  int queued = 0, done = 0;
  for (const TRec& r : ReadLog(Link.LogFileName())) {
    queued += r.Done == 0;
    done += r.Done == 1;
    EXPECT_FALSE(r.Done == 1 && r.AStep == 132) << "the refused command completed";
  }
  EXPECT_EQ(queued, 33);
  EXPECT_EQ(done, 32);
}

TEST_F(LoggedLink, RecordsFromBothThreadsUnderLoadAreAllWhole) {
  constexpr int kCommands = 600;
  int sent = 0, calls = 0;
  while (sent < kCommands) {
    // Bursts from the GUI thread while the queue thread completes earlier
    // ones; a call refused by the full queue is recorded too.
    for (int k = 0; k < 8 && sent < kCommands; ++k, ++calls) {
      TIOCmd c = Request(0x01, sent);
      if (Link.SendTurn(c, nullptr, false)) ++sent;
    }
    GuiThread::ProcessMessages();
  }
  ASSERT_TRUE(Drained());
  qint64 size = 0;
  const std::vector<TRec> recs = ReadLog(Link.LogFileName(), &size);
  EXPECT_EQ(size % kIOLogRecSize, 0);
  int queued = 0, done = 0;
  std::vector<int> doneSteps;
  for (const TRec& r : recs) {
    ASSERT_LE(r.Done, 1);
    EXPECT_EQ(r.NDev, 1);
    EXPECT_EQ(r.Cmd, 0x01);
    EXPECT_EQ(r.TOut, 500u);
    // The fill bytes: a torn record would shift other bytes into them.
    for (int at : {11, 18, 19, 45, 46, 47}) EXPECT_EQ(r.Bytes[at], 0) << at;
    queued += r.Done == 0;
    if (r.Done == 1) {
      ++done;
      doneSteps.push_back(r.AStep);
    }
  }
  EXPECT_EQ(queued, calls);
  ASSERT_EQ(done, kCommands);
  for (int i = 0; i < kCommands; ++i) ASSERT_EQ(doneSteps[i], i);
}

TEST_F(LoggedLink, AFailedWriteTurnsTheLogOffOnceAndTheLinkGoesOn) {
  // The disk fills up: the log file's descriptor now writes to /dev/full.
  const QByteArray logPath = QFile::encodeName(QString::fromStdString(Link.LogFileName()));
  int logFd = -1;
  for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files))
    if (fd.symLinkTarget().toUtf8() == logPath) logFd = fd.fileName().toInt();
  ASSERT_GE(logFd, 0);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_GE(::dup2(full, logFd), 0);
  ::close(full);

  ::testing::internal::CaptureStderr();
  std::vector<TIOCmd> answers;
  for (int i = 0; i < 3; ++i) {
    TIOCmd c = Request(0x01, i);
    ASSERT_TRUE(Link.SendTurn(
        c, [&](TIOCmd a) { answers.push_back(a); }, false));
  }
  ASSERT_TRUE(Drained());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Link.FWrLog());
  ASSERT_EQ(answers.size(), 3u);
  for (const TIOCmd& a : answers) EXPECT_TRUE(a.Result);
  size_t count = 0;
  for (size_t at = err.find("exchange log"); at != std::string::npos;
       at = err.find("exchange log", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << err;
}

// A log that cannot be started, whatever the cause, is said in exactly one
// line; the link opens all the same.
struct TUnmadeLogCase {
  const char* Name;
  const char* Blocker;  // a regular file made first, under the temporary folder
  const char* Folder;   // the log's folder, under the temporary folder or absolute
};
void PrintTo(const TUnmadeLogCase& C, std::ostream* Os) { *Os << C.Name; }

class UnmadeLog : public LoggedLink, public ::testing::WithParamInterface<TUnmadeLogCase> {};

TEST_P(UnmadeLog, IsSaidInOneLine) {
  const TUnmadeLogCase& c = GetParam();
  if (c.Blocker[0] != 0) {
    QFile blocker(Dir.filePath(c.Blocker));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  Link.LogDir = c.Folder[0] == '/' ? std::string(c.Folder) : Dir.filePath(c.Folder).toStdString();
  ::testing::internal::CaptureStderr();
  const bool connected = Link.Connect("VARN41", true, 19200, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(connected);
  EXPECT_FALSE(Link.FWrLog());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("varnosk: exchange log " + Link.LogDir + "/", 0), 0u) << err;
  EXPECT_NE(err.find("; the log is off\n"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UnmadeLog,
    ::testing::Values(TUnmadeLogCase{"AFileWhereTheFolderShouldBe", "log", "log"},
                      TUnmadeLogCase{"AFileWhereItsParentShouldBe", "file", "file/~Log"},
                      TUnmadeLogCase{"NoParent", "", "missing/~Log"},
                      // The folder is there, but takes no files.
                      TUnmadeLogCase{"AFolderThatTakesNoFiles", "", "/proc"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LoggedLink, ANewLogClosesTheEarlierFile) {
  const QString first = QString::fromStdString(Link.LogFileName());
  auto openCount = [](const QString& Path) {
    int n = 0;
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files))
      n += fd.symLinkTarget() == Path;
    return n;
  };
  ASSERT_EQ(openCount(first), 1);
  Link.LogDir = (Dir.path() + "/second").toStdString();
  ASSERT_TRUE(Link.Connect("VARN41", true, 19200, true));
  EXPECT_EQ(openCount(first), 0);
  EXPECT_EQ(openCount(QString::fromStdString(Link.LogFileName())), 1);
}
