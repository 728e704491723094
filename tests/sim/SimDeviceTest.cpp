// The simulated device against literal request and reply frames.
#include <gtest/gtest.h>

#include "sim/SimDevice.h"
#include "tests/sim/SimTestUtil.h"

namespace {

// One row of the table: a request chunk fed to a fresh device and every byte it must send back at
// once; an empty Reply means the device stays silent.
struct TExchangeCase {
  const char* Name;
  TBytes Request;
  TBytes Reply;
};
// Lets a failing row print as its name instead of as a dump of its byte vectors.
void PrintTo(const TExchangeCase& c, std::ostream* os) { *os << c.Name; }

class SimExchange : public ::testing::TestWithParam<TExchangeCase> {};

TEST_P(SimExchange, AnswersWithLiteralFrame) {
  TFakeClock clock;
  TSimDevice dev(clock);
  dev.FreezeLevels(true);
  // Exchange feeds the whole chunk and takes all due output in one call, so a chunk holding two
  // requests is compared against both replies joined together.
  EXPECT_EQ(Exchange(dev, GetParam().Request), GetParam().Reply);
}

// Each request is F0 0F, then device number, data length, command, data, a check byte and 55;
// replies start C0 03 instead. The check byte is the XOR of device number, length, command and
// data: the version reply gives 01^02^01^51^30 = 63. In the Thresholds row the 22 equal bytes
// cancel out, leaving 01^16^07 = 10.
INSTANTIATE_TEST_SUITE_P(
    Commands, SimExchange,
    ::testing::Values(
        TExchangeCase{"Version",
                      {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55},
                      {0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55}},
        TExchangeCase{"Firmware",
                      {0xF0, 0x0F, 0x01, 0x00, 0x09, 0x08, 0x55},
                      {0xC0, 0x03, 0x01, 0x03, 0x09, 0x01, 0x02, 0x03, 0x0B, 0x55}},
        // The reply carries the request's own device number.
        TExchangeCase{"OtherDeviceNumber",
                      {0xF0, 0x0F, 0x07, 0x00, 0x01, 0x06, 0x55},
                      {0xC0, 0x03, 0x07, 0x02, 0x01, 0x51, 0x30, 0x65, 0x55}},
        TExchangeCase{"PowerOff",
                      {0xF0, 0x0F, 0x01, 0x01, 0x08, 0x00, 0x08, 0x55},
                      {0xC0, 0x03, 0x01, 0x01, 0x08, 0x00, 0x08, 0x55}},
        TExchangeCase{"PowerOn",
                      {0xF0, 0x0F, 0x01, 0x01, 0x08, 0x01, 0x09, 0x55},
                      {0xC0, 0x03, 0x01, 0x01, 0x08, 0x00, 0x08, 0x55}},
        TExchangeCase{"ClearAlarms",
                      {0xF0, 0x0F, 0x01, 0x00, 0x0A, 0x0B, 0x55},
                      {0xC0, 0x03, 0x01, 0x01, 0x0A, 0x00, 0x0A, 0x55}},
        TExchangeCase{"ClearFirmware",
                      {0xF0, 0x0F, 0x01, 0x00, 0x7F, 0x7E, 0x55},
                      {0xC0, 0x03, 0x01, 0x01, 0x7F, 0x00, 0x7F, 0x55}},
        TExchangeCase{
            "Thresholds",
            {0xF0, 0x0F, 0x01, 0x00, 0x07, 0x06, 0x55},
            {0xC0, 0x03, 0x01, 0x16, 0x07, 120, 120, 120, 120, 120, 120, 120, 120,  120, 120,
             120,  120,  120,  120,  120,  120, 120, 120, 120, 120, 120, 120, 0x10, 0x55}},
        // Bad checksum, bad end byte, unknown command, wrong data length: silence.
        TExchangeCase{"BadChecksum", {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x01, 0x55}, {}},
        TExchangeCase{"BadEnd", {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x54}, {}},
        TExchangeCase{"UnknownCommand", {0xF0, 0x0F, 0x01, 0x00, 0x42, 0x43, 0x55}, {}},
        TExchangeCase{"PowerWithoutData", {0xF0, 0x0F, 0x01, 0x00, 0x08, 0x09, 0x55}, {}},
        TExchangeCase{"VersionWithData", {0xF0, 0x0F, 0x01, 0x01, 0x01, 0x00, 0x01, 0x55}, {}},
        TExchangeCase{"CalibrationNotEntered",
                      {0xF0, 0x0F, 0x01, 0x0E, 0x87, 1,  2,  3,  4,    5,   6,
                       7,    8,    9,    10,   11,   12, 13, 14, 0x87, 0x55},
                      {}},
        // Noise and a repeated start byte before a frame.
        TExchangeCase{"NoiseBefore",
                      {0x55, 0x0F, 0xF0, 0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55},
                      {0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55}},
        // Two requests in one chunk: two replies in order.
        TExchangeCase{
            "TwoRequests",
            {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55, 0xF0, 0x0F, 0x01, 0x00, 0x09, 0x08, 0x55},
            {0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55, 0xC0, 0x03, 0x01, 0x03, 0x09,
             0x01, 0x02, 0x03, 0x0B, 0x55}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The device must put a frame together across Receive calls of one byte each and answer only once
// the end byte has come.
TEST(SimDevice, RequestSplitIntoSingleBytesIsAnswered) {
  TFakeClock clock;
  TSimDevice dev(clock);
  const TBytes req = {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55};
  for (uint8_t b : req) {
    // Before the last byte arrives no reply may be due.
    EXPECT_TRUE(TakeAll(dev).empty());
    dev.Receive(&b, 1);
  }
  EXPECT_EQ(TakeAll(dev), (TBytes{0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55}));
}

// The bad frame has the same length as the good one that follows. The expected single version
// reply shows that after a rejected frame the parser looks for the next F0 0F instead of dropping
// the bytes that follow.
TEST(SimDevice, BadFrameDoesNotSwallowTheNextOne) {
  TFakeClock clock;
  TSimDevice dev(clock);
  EXPECT_EQ(Exchange(dev, {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x01, 0x55, 0xF0, 0x0F, 0x01, 0x00, 0x01,
                           0x00, 0x55}),
            (TBytes{0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55}));
}

TEST(SimDevice, StateReplyOfTwoChannels) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // Two channels make the full state data 2*2+3 = 7 bytes: a level and a flag per channel, two
  // battery bytes, then status.
  dev.SetConfig(TSimDevice::DefaultConfig(2));
  dev.FreezeLevels(true);
  dev.SetLevel(0, 0x50);
  dev.SetOver(0, false);
  dev.SetLevel(1, 0x90);
  dev.SetOver(1, true);
  dev.SetBattery(0xAA, 0x01);
  dev.SetStatus(0x80);
  const TBytes poll = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
  // New levels were set: F_NEW_DATA on the first poll only.
  EXPECT_EQ(Exchange(dev, poll), (TBytes{0xC0, 0x03, 0x01, 0x07, 0x02, 0x50, 0x00, 0x90, 0x01, 0xAA,
                                         0x01, 0x84, 0xEA, 0x55}));
  // Second poll: the 0x04 bit is gone and the check byte moves by the same 0x04, from EA to EE.
  EXPECT_EQ(Exchange(dev, poll), (TBytes{0xC0, 0x03, 0x01, 0x07, 0x02, 0x50, 0x00, 0x90, 0x01, 0xAA,
                                         0x01, 0x80, 0xEE, 0x55}));
  // In short state the level and flag pairs are left out, so the length falls to 3 and only
  // battery and status remain.
  dev.SetShortState(true);
  EXPECT_EQ(Exchange(dev, poll),
            (TBytes{0xC0, 0x03, 0x01, 0x03, 0x02, 0xAA, 0x01, 0x80, 0x2B, 0x55}));
}

// With no channels the full state has the same three bytes as the short one. Status 0x81 is
// reported as 0x85, and the check byte is 01^03^02^10^02^85 = 97.
TEST(SimDevice, ZeroChannelsGiveTheThreeByteState) {
  TFakeClock clock;
  TSimDevice dev(clock);
  dev.SetConfig(TSimDevice::DefaultConfig(0));
  dev.SetBattery(0x10, 0x02);
  dev.SetStatus(0x81);
  EXPECT_EQ(Exchange(dev, {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55}),
            (TBytes{0xC0, 0x03, 0x01, 0x03, 0x02, 0x10, 0x02, 0x85, 0x97, 0x55}));
}

TEST(SimDevice, ResetIsReportedOnce) {
  TFakeClock clock;
  TSimDevice dev(clock);
  dev.SetConfig(TSimDevice::DefaultConfig(0));
  dev.FreezeLevels(true);
  dev.SetBattery(0x00, 0x00);
  // The 0x08 bit is reported in the first reply (check byte 01^03^02^00^00^88 = 88) and is gone
  // from the second one.
  dev.SetStatus(0x88);
  const TBytes poll = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
  EXPECT_EQ(Exchange(dev, poll),
            (TBytes{0xC0, 0x03, 0x01, 0x03, 0x02, 0x00, 0x00, 0x88, 0x88, 0x55}));
  EXPECT_EQ(Exchange(dev, poll),
            (TBytes{0xC0, 0x03, 0x01, 0x03, 0x02, 0x00, 0x00, 0x80, 0x80, 0x55}));
}

TEST(SimDevice, DefaultConfigurationFollowsTheBandTable) {
  // Two-byte frequencies fill bytes 0 to 43, 22 entries at most. The count sits at 44. Five-byte
  // channel rows start at 45, and 45..154 hold 22 of them. The channel count is at 155.
  const std::array<uint8_t, 156> c = TSimDevice::DefaultConfig();
  // 19 distinct frequencies, ascending, little-endian: 300 first, 2550 last.
  EXPECT_EQ(c[44], 19);
  // 0x012C read little-endian is 300; bytes 36 and 37 give 0x09F6 = 2550, the 19th entry at 2*18.
  EXPECT_EQ(c[0], 0x2C);
  EXPECT_EQ(c[1], 0x01);
  EXPECT_EQ(c[36], 0xF6);
  EXPECT_EQ(c[37], 0x09);
  EXPECT_EQ(c[38], 0x00);  // unused entries stay 0
  EXPECT_EQ(c[155], 13);
  struct {
    int Channel;
    TBytes Bytes;  // BandId, Pulse, FrqFirst, FrqLast, nLed
  } rows[] = {
      {0, {0, 1, 6, 6, 1}},    // GSM850 837
      {3, {3, 0, 8, 8, 2}},    // WCDMA900 898 shares the frequency of EGSM900
      {7, {7, 1, 12, 12, 4}},  // DECT 1890
      {11, {11, 0, 0, 5, 4}},  // FM 300..500
      {12, {12, 0, 4, 4, 3}},  // LTE450 460 inside the FM range
  };
  for (const auto& r : rows) {
    // Channel 11, for example, starts at 45 + 55 = 100.
    const size_t o = 45 + 5 * static_cast<size_t>(r.Channel);
    EXPECT_EQ(TBytes(c.begin() + o, c.begin() + o + 5), r.Bytes) << "channel " << r.Channel;
  }
  // Byte 110 is the first byte of the row after the 13 used channels, so it stays zero.
  EXPECT_EQ(c[45 + 5 * 13], 0);
}

TEST(SimDevice, DefaultRecordsAreUsable) {
  // Built without a clock argument. The default records must still be in a working state.
  TSimDevice dev;
  const auto hi = dev.HardInfo();
  EXPECT_LT(hi[0], hi[3]);  // vEMPTY < vFULL
  EXPECT_TRUE(dev.Powered());
  // The 22 threshold bytes all start at 120, the same value the Thresholds reply carries.
  for (int k = 0; k < 22; ++k) EXPECT_EQ(dev.Setup()[k], 120);
}

TEST(SimDevice, SetupWriteIsStoredAndReadBack) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // Values 200..225 differ from the default 120, so a stored write can be told apart from the
  // default.
  TBytes setup(26);
  for (int i = 0; i < 26; ++i) setup[i] = static_cast<uint8_t>(200 + i);
  EXPECT_EQ(Exchange(dev, SimFrames::EncodeRequest(1, 0x06, setup)),
            (TBytes{0xC0, 0x03, 0x01, 0x01, 0x06, 0x00, 0x06, 0x55}));
  const auto stored = dev.Setup();
  EXPECT_EQ(TBytes(stored.begin(), stored.end()), setup);
  const TBytes levels = Exchange(dev, {0xF0, 0x0F, 0x01, 0x00, 0x07, 0x06, 0x55});
  // The threshold read returns only the first 22 of the 26 setup bytes: 22 data bytes plus 7
  // framing bytes give 29.
  ASSERT_EQ(levels.size(), 29u);
  EXPECT_EQ(TBytes(levels.begin() + 5, levels.begin() + 27),
            TBytes(setup.begin(), setup.begin() + 22));
}

TEST(SimDevice, ThresholdReadClearsNewLevelsBit) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // Reading the thresholds consumes the new-levels bit and leaves the powered bit as it was.
  dev.SetStatus(kSimF_POWERED | kSimF_NEW_LEVELS);
  Exchange(dev, {0xF0, 0x0F, 0x01, 0x00, 0x07, 0x06, 0x55});
  EXPECT_EQ(dev.Status(), kSimF_POWERED);
}

TEST(SimDevice, ConfigurationWriteBeyondTheTablesIsRefused) {
  TFakeClock clock;
  TSimDevice dev(clock);
  struct {
    int Index;
    uint8_t Value;
    bool Taken;
  } rows[] = {{155, 2, true}, {155, 22, true}, {155, 23, false}, {44, 23, false}, {44, 22, true}};
  for (const auto& r : rows) {
    // Each row first stores the plain default. A refused write can then be checked against it,
    // while a taken write, built from the two-channel default, differs from it.
    dev.SetConfig(TSimDevice::DefaultConfig());
    std::array<uint8_t, 156> c = TSimDevice::DefaultConfig(2);
    c[r.Index] = r.Value;
    const TBytes reply =
        Exchange(dev, SimFrames::EncodeRequest(1, 0x05, TBytes(c.begin(), c.end())));
    if (r.Taken) {
      EXPECT_EQ(reply, (TBytes{0xC0, 0x03, 0x01, 0x01, 0x05, 0x00, 0x05, 0x55}));
      EXPECT_EQ(dev.Config(), c);
    } else {
      EXPECT_TRUE(reply.empty()) << r.Index << "=" << int(r.Value);
      EXPECT_EQ(dev.Config(), TSimDevice::DefaultConfig());
    }
  }
}

TEST(SimDevice, CalibrationIsWrittenOnlyInsideTheSequence) {
  TFakeClock clock;
  TSimDevice dev(clock);
  const auto before = dev.HardInfo();
  const TBytes info = {90, 180, 100, 210, 7, 8, 0xFE, 0x05, 1, 2, 3, 4, 5, 6};
  const TBytes ack80 = {0xC0, 0x03, 0x01, 0x01, 0x80, 0x00, 0x80, 0x55};
  // Outside the sequence: silence, nothing stored.
  EXPECT_TRUE(Exchange(dev, SimFrames::EncodeRequest(1, 0x87, info)).empty());
  EXPECT_EQ(dev.HardInfo(), before);
  // A sub-command other than enter/leave is not answered.
  EXPECT_TRUE(Exchange(dev, {0xF0, 0x0F, 0x01, 0x01, 0x80, 0x02, 0x82, 0x55}).empty());

  EXPECT_EQ(Exchange(dev, {0xF0, 0x0F, 0x01, 0x01, 0x80, 0x01, 0x81, 0x55}), ack80);
  EXPECT_TRUE(dev.InCalibration());
  // Inside the sequence the same 14-byte record is accepted and acknowledged.
  EXPECT_EQ(Exchange(dev, SimFrames::EncodeRequest(1, 0x87, info)),
            (TBytes{0xC0, 0x03, 0x01, 0x01, 0x87, 0x00, 0x87, 0x55}));
  EXPECT_EQ(Exchange(dev, {0xF0, 0x0F, 0x01, 0x01, 0x80, 0x00, 0x80, 0x55}), ack80);
  EXPECT_FALSE(dev.InCalibration());
  const auto after = dev.HardInfo();
  EXPECT_EQ(TBytes(after.begin(), after.end()), info);
  // The calibration read returns the new record.
  const TBytes read = Exchange(dev, {0xF0, 0x0F, 0x01, 0x00, 0x0B, 0x0A, 0x55});
  // The calibration read carries the 14 record bytes plus 7 framing bytes, 21 in all.
  ASSERT_EQ(read.size(), 21u);
  EXPECT_EQ(TBytes(read.begin() + 5, read.begin() + 19), info);
}

TEST(SimDevice, PowerAndAlarmCommandsChangeTheState) {
  TFakeClock clock;
  TSimDevice dev(clock);
  dev.SetConfig(TSimDevice::DefaultConfig(1));
  dev.FreezeLevels(true);
  dev.SetLevel(0, 0xC8);
  dev.SetOver(0, true);
  dev.SetBattery(0x00, 0x00);
  // Power off; the ack to it carries a zero data byte.
  Exchange(dev, {0xF0, 0x0F, 0x01, 0x01, 0x08, 0x00, 0x08, 0x55});
  EXPECT_FALSE(dev.Powered());
  Exchange(dev, {0xF0, 0x0F, 0x01, 0x00, 0x0A, 0x0B, 0x55});
  EXPECT_FALSE(dev.Over(0));
  // Level kept, over-flag cleared, F_POWERED off (F_NEW_DATA from the set level).
  EXPECT_EQ(Exchange(dev, {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55}),
            (TBytes{0xC0, 0x03, 0x01, 0x05, 0x02, 0xC8, 0x00, 0x00, 0x00, 0x04, 0xCA, 0x55}));
  Exchange(dev, {0xF0, 0x0F, 0x01, 0x01, 0x08, 0x01, 0x09, 0x55});
  EXPECT_TRUE(dev.Powered());
}

// Decodes a full state reply of N channels: {level, flags} pairs and status.
struct TState {
  std::vector<uint8_t> Level, Flags;
  uint8_t Status = 0;
};

// Polls full state once and splits it into per-channel level and flag plus status. On a length
// mismatch it records a failure and returns an empty state, so callers must check Level's size.
TState PollState(TSimDevice& Dev, int N) {
  const TBytes r = Exchange(Dev, {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55});
  TState s;
  // 7 framing bytes plus 2N level and flag bytes plus battery and status.
  EXPECT_EQ(r.size(), static_cast<size_t>(2 * N + 3 + 7));
  if (r.size() != static_cast<size_t>(2 * N + 10)) return s;
  for (int k = 0; k < N; ++k) {
    s.Level.push_back(r[5 + 2 * k]);
    s.Flags.push_back(r[6 + 2 * k]);
  }
  // Status follows the N pairs and the two battery bytes.
  s.Status = r[5 + 2 * N + 2];
  return s;
}

TEST(SimDevice, LevelsWalkByThemselvesAndFlagsFollowThresholds) {
  TFakeClock clock;
  // Both devices run on the same fake clock, and their levels must agree poll for poll.
  TSimDevice a(clock), b(clock);
  auto setup = TSimDevice::DefaultSetup();
  // Thresholds 40, 50, ... 160, all within the 20..200 range the levels are checked against, so
  // both flag values can show up.
  for (int k = 0; k < 13; ++k) setup[k] = static_cast<uint8_t>(40 + 10 * k);
  a.SetSetup(setup);
  b.SetSetup(setup);
  std::vector<uint8_t> first;
  bool moved = false;
  for (int poll = 0; poll < 50; ++poll) {
    const TState s = PollState(a, 13);
    const TState t = PollState(b, 13);
    ASSERT_EQ(s.Level.size(), 13u);
    EXPECT_EQ(s.Level, t.Level) << "the walk is deterministic";
    EXPECT_EQ(s.Status & kSimF_NEW_DATA, kSimF_NEW_DATA);
    for (int k = 0; k < 13; ++k) {
      // A flag is 1 exactly when the level is strictly above that channel's threshold.
      EXPECT_EQ(s.Flags[k], s.Level[k] > setup[k] ? 1 : 0) << "poll " << poll << " ch " << k;
      EXPECT_GE(s.Level[k], 20);
      EXPECT_LE(s.Level[k], 200);
    }
    if (poll == 0) first = s.Level;
    moved = moved || s.Level != first;
  }
  // At least one of the 50 polls must show levels that differ from the first poll.
  EXPECT_TRUE(moved);
}

TEST(SimDevice, SwitchedOffDeviceReportsNoNewData) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // With status 0 the levels hold still between polls and the new-data bit is never set.
  dev.SetStatus(0);
  const TState s1 = PollState(dev, 13);
  const TState s2 = PollState(dev, 13);
  EXPECT_EQ(s1.Level, s2.Level);
  EXPECT_EQ(s2.Status, 0);
}

TEST(SimDevice, RequestLogHoldsEveryFrameWithItsTime) {
  // The clock starts at 5000 ms; each log entry takes the clock time at which its frame was
  // complete.
  TFakeClock clock(5000);
  TSimDevice dev(clock);
  Send(dev, {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55});
  clock.Advance(250);
  // Unanswered but well framed: still logged.
  Send(dev, {0xF0, 0x0F, 0x02, 0x02, 0x42, 0xAB, 0xCD, 0x24, 0x55});
  // Bad checksum: not a request at all.
  Send(dev, {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x01, 0x55});
  const auto log = dev.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].TimeMs, 5000u);
  EXPECT_EQ(log[0].NDev, 1);
  EXPECT_EQ(log[0].Cmd, 0x01);
  EXPECT_TRUE(log[0].Data.empty());
  EXPECT_EQ(log[1].TimeMs, 5250u);
  EXPECT_EQ(log[1].NDev, 2);
  EXPECT_EQ(log[1].Cmd, 0x42);
  EXPECT_EQ(log[1].Data, (TBytes{0xAB, 0xCD}));
  dev.ClearRequests();
  EXPECT_TRUE(dev.Requests().empty());
}

TEST(SimDevice, ResetLinkDropsPartialRequestAndPendingOutput) {
  TFakeClock clock;
  TSimDevice dev(clock);
  Send(dev, {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55});
  Send(dev, {0xF0, 0x0F, 0x01, 0x00});
  // ResetLink drops both the version reply not yet taken and the four buffered bytes of the second
  // frame.
  dev.ResetLink();
  EXPECT_EQ(dev.PendingOutput(), 0u);
  // The tail of the old frame must not complete anything.
  EXPECT_TRUE(Exchange(dev, {0x01, 0x00, 0x55}).empty());
  // The firmware reply is 10 bytes: three data bytes plus 7 framing bytes.
  EXPECT_EQ(Exchange(dev, {0xF0, 0x0F, 0x01, 0x00, 0x09, 0x08, 0x55}).size(), 10u);
}

TEST(SimDevice, OutputListenerIsToldOfReplies) {
  TFakeClock clock;
  TSimDevice dev(clock);
  int calls = 0;
  // The listener runs once for each request that queues a reply; the returned id removes it later.
  const int id = dev.AddOutputListener([&] { ++calls; });
  Send(dev, {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55});
  Send(dev, {0xF0, 0x0F, 0x01, 0x00, 0x42, 0x43, 0x55});  // no reply, no call
  EXPECT_EQ(calls, 1);
  dev.RemoveOutputListener(id);
  Send(dev, {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55});
  EXPECT_EQ(calls, 1);
}

}  // namespace
