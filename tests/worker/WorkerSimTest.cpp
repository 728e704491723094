// The worker against the simulated device through the real link and the
// real event loop: handshake, polling, recovery and the device commands.
// Times are checked with wide margins (other builds share the machine).
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "tests/worker/WorkerSimRig.h"

namespace {

template <typename T, size_t N>
std::array<uint8_t, N> BytesOf(const T& Rec) {
  std::array<uint8_t, N> B{};
  Rec.ToBytes(B.data());
  return B;
}

std::vector<uint8_t> Codes(const std::vector<TSimRequest>& Log) {
  std::vector<uint8_t> Out;
  for (const TSimRequest& R : Log) Out.push_back(R.Cmd);
  return Out;
}

TEST(WorkerSim, HandshakeThenStatePollsEvery200Ms) {
  TSimRig R;
  R.Dev.SetFirmware(7, 12, 1);
  ASSERT_TRUE(R.StartAndRun());
  ASSERT_TRUE(RunUntil([&] { return R.Runs >= 6; }, 60000));

  const std::vector<TSimRequest> Log = R.Dev.Requests();
  ASSERT_GE(Log.size(), 11u);
  const std::vector<uint8_t> All = Codes(Log);
  const std::vector<uint8_t> Head(All.begin(), All.begin() + 7);
  EXPECT_EQ(Head, (std::vector<uint8_t>{0x01, 0x09, 0x0B, 0x03, 0x04, 0x02, 0x02}));
  for (const TSimRequest& Q : Log) {
    EXPECT_EQ(Q.NDev, 1);
    EXPECT_TRUE(Q.Data.empty()) << int(Q.Cmd);
  }
  // Then one state poll every 200 ms: never sooner, and the timer set so
  // (how much later a busy machine lets it run is not the program's).
  std::vector<uint64_t> Gaps;
  for (size_t i = 6; i < Log.size(); ++i) Gaps.push_back(Log[i].TimeMs - Log[i - 1].TimeMs);
  std::sort(Gaps.begin(), Gaps.end());
  const uint64_t Median = Gaps[Gaps.size() / 2];
  EXPECT_GE(Median, 195u);
  EXPECT_EQ(R.W.tmrIO.Interval(), 200);

  EXPECT_EQ(R.Setups, 1);
  EXPECT_EQ(R.Errors, 0);
  EXPECT_EQ(R.W.ioState, iosRun);
  EXPECT_EQ(R.W.Firmware, 461825u);
  EXPECT_EQ((BytesOf<THardInfo, 14>(R.W.HardInfo)), R.Dev.HardInfo());
  EXPECT_EQ((BytesOf<TDevInfo, 156>(R.W.DevInfo)), R.Dev.Config());
  EXPECT_EQ((BytesOf<TDevSetup, 26>(R.W.DevSetup)), R.Dev.Setup());
}

TEST(WorkerSim, LevelsAndBatteryOfTheStateReply) {
  TSimRig R;
  std::array<uint8_t, 14> Hard = TSimDevice::DefaultHardInfo();
  Hard[0] = 0;    // vEMPTY
  Hard[3] = 200;  // vFULL
  R.Dev.SetHardInfo(Hard);
  R.Dev.FreezeLevels(true);
  R.Dev.SetLevel(3, 77);
  R.Dev.SetOver(3, true);
  R.Dev.SetBattery(59, BAT_DISCHARGE);
  ASSERT_TRUE(R.StartAndRun());
  EXPECT_EQ(R.W.DevState.Band[3], (TBandState{77, true}));
  EXPECT_EQ(R.W.DevState.VBat, 59);
  EXPECT_EQ(R.W.DevState.PBat, 29);
  EXPECT_TRUE(R.W.DevState.F_POWERED);

  R.Dev.SetShortState(true);  // 3-byte replies leave the channels alone
  R.Dev.SetLevel(3, 10);
  R.Dev.SetBattery(200, BAT_CHARGE);
  const int Runs = R.Runs;
  ASSERT_TRUE(RunUntil([&] { return R.Runs >= Runs + 2; }, 60000));
  EXPECT_EQ(R.W.DevState.Band[3].Level, 77);
  EXPECT_EQ(R.W.DevState.PBat, 99);
}

// One fault per row. Each: OnError exactly once, the right state, the next
// 0x01 about a second after the failure, the records read before kept, and
// polling back once the fault is gone.
// The record a failed handshake step must leave as it was; while polling,
// every record.
enum class TKept { All, HardInfo, DevInfo, DevSetup };

struct TRecoveryCase {
  const char* Name;
  bool BeforeStart;  // inject before the first handshake (else while polling)
  TKept Kept;
  std::function<void(TSimRig&)> Inject;
  TIOState StateAfter;
  std::function<void(TSimRig&)> Clear;  // may be empty
};

void PrintTo(const TRecoveryCase& C, std::ostream* Os) { *Os << C.Name; }

class WorkerRecovery : public ::testing::TestWithParam<TRecoveryCase> {};

TEST_P(WorkerRecovery, OneErrorThenBackToPolling) {
  const TRecoveryCase& C = GetParam();
  TSimRig R;
  // Marks in the records show what a failed handshake must leave alone.
  R.W.HardInfo.Reserv[0] = 0xA5;
  R.W.DevInfo.Frqs.Frq[0] = 0xBEEF;
  R.W.DevSetup.Vol = 0x5A;
  if (C.BeforeStart) {
    C.Inject(R);
    R.W.Start();
  } else {
    ASSERT_TRUE(R.StartAndRun());
    ASSERT_TRUE(RunUntil([&] { return R.Runs >= 2; }, 60000));
    C.Inject(R);
  }
  const THardInfo Hard = R.W.HardInfo;
  const TDevInfo Info = R.W.DevInfo;
  const TDevSetup Setup = R.W.DevSetup;

  ASSERT_TRUE(RunUntil([&] { return R.Errors > 0; }, 60000));
  EXPECT_EQ(R.W.ioState, C.StateAfter);
  const bool All = C.Kept == TKept::All;
  if (All || C.Kept == TKept::HardInfo) {
    EXPECT_EQ(R.W.HardInfo, Hard);
  }
  if (All || C.Kept == TKept::DevInfo) {
    EXPECT_EQ(R.W.DevInfo, Info);
  }
  if (All || C.Kept == TKept::DevSetup) {
    EXPECT_EQ(R.W.DevSetup, Setup);
  }
  if (C.Kept == TKept::DevSetup || C.Kept == TKept::DevInfo) {
    EXPECT_EQ(R.Setups, 0);
  }
  if (C.Clear) C.Clear(R);

  const int RunsAtError = R.Runs;
  ASSERT_TRUE(RunUntil([&] { return R.Runs > RunsAtError && R.W.ioState == iosRun; }, 60000))
      << "polling did not resume";
  EXPECT_EQ(R.Errors, 1);
  // The handshake after the failure waits its 1000 ms: never sooner, and
  // the timer set so.
  const TSimRequest Next = R.FirstAfter(0x01, R.ErrorAt);
  ASSERT_NE(Next.TimeMs, 0u);
  EXPECT_GE(Next.TimeMs - R.ErrorAt, 900u);
  EXPECT_EQ(R.ErrorInterval, 1000);
  EXPECT_EQ((BytesOf<TDevInfo, 156>(R.W.DevInfo)), R.Dev.Config());
  EXPECT_EQ((BytesOf<TDevSetup, 26>(R.W.DevSetup)), R.Dev.Setup());
}

const TRecoveryCase kRecoveryCases[] = {
    {"NoReplyToCalibration", true, TKept::HardInfo,
     [](TSimRig& R) {
       R.Dev.SetFault(0x0B, {TSimFaultKind::Drop, 3});
     },
     iosBadIO, nullptr},
    {"ConfigurationOf155Bytes", true, TKept::DevInfo,
     [](TSimRig& R) {
       R.Dev.SetFault(0x03, {TSimFaultKind::WrongLength, 1, 155});
     },
     iosBadIO, nullptr},
    {"ConfigurationOf23Channels", true, TKept::DevInfo,
     [](TSimRig& R) {
       auto Config = TSimDevice::DefaultConfig(13);
       Config[155] = 23;
       R.Dev.SetConfig(Config);
     },
     iosBadIO, [](TSimRig& R) { R.Dev.SetConfig(TSimDevice::DefaultConfig(13)); }},
    {"BadChecksumOnSetup", true, TKept::DevSetup,
     [](TSimRig& R) {
       R.Dev.SetFault(0x04, {TSimFaultKind::BadChecksum, 3});
     },
     iosBadIO, nullptr},
    {"ResetInStateReply", false, TKept::All,
     [](TSimRig& R) { R.Dev.SetStatus(kSimF_RESET | kSimF_POWERED); }, iosBadIO, nullptr},
    {"RunHandlerSaysNo", false, TKept::All,
     [](TSimRig& R) {
       R.RunHook = [&R] {
         R.RunHook = nullptr;  // once
         return false;
       };
     },
     iosBadIO, nullptr},
    {"LinkDroppedWhilePolling", false, TKept::All, [](TSimRig& R) { R.Usb.SetAttached(false); },
     iosUnconnect, [](TSimRig& R) { R.Usb.SetAttached(true); }},
};

INSTANTIATE_TEST_SUITE_P(Faults, WorkerRecovery, ::testing::ValuesIn(kRecoveryCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(WorkerSim, OneOrTwoLostTransmissionsRecoverSilently) {
  TSimRig R;
  ASSERT_TRUE(R.StartAndRun());
  R.Dev.SetFault(0x02, {TSimFaultKind::Drop, 2});
  const int Runs = R.Runs;
  ASSERT_TRUE(RunUntil([&] { return R.Runs >= Runs + 3; }, 60000));
  EXPECT_EQ(R.Errors, 0);
  EXPECT_EQ(R.W.ioState, iosRun);
  EXPECT_TRUE(R.RequestsOf(0x01).size() == 1u);
}

TEST(WorkerSim, SilentFirmwareRequestIsTriedThreeTimesThenSkipped) {
  TSimRig R;
  R.Dev.SetFault(0x09, {TSimFaultKind::Drop, 3});
  R.W.Firmware = 99;
  ASSERT_TRUE(R.StartAndRun());
  const std::vector<uint8_t> All = Codes(R.Dev.Requests());
  ASSERT_GE(All.size(), 5u);
  const std::vector<uint8_t> Head(All.begin(), All.begin() + 5);
  EXPECT_EQ(Head, (std::vector<uint8_t>{0x01, 0x09, 0x09, 0x09, 0x0B}));
  const auto Fw = R.RequestsOf(0x09);
  ASSERT_EQ(Fw.size(), 3u);
  EXPECT_GE(Fw[2].TimeMs - Fw[0].TimeMs, 900u);  // two time-outs of 500 ms
  EXPECT_EQ(R.W.Firmware, 0u);
  EXPECT_EQ(R.Errors, 0);
}

// Runs the event loop for Ms with a device that hangs up HangUpMs after
// each connection: the link drops, and the device can be opened again at
// once.
void RunHangingUp(TSimRig& R, int HangUpMs, int Ms) {
  int Opens = R.Usb.OpenCount();
  int HungUp = -1;              // the connection last hung up
  uint64_t OpenedAt = NowMs();  // of the connection open now, if any: about now
  RunUntil(
      [&] {
        if (R.Usb.OpenCount() != Opens) {
          Opens = R.Usb.OpenCount();
          OpenedAt = NowMs();
        }
        if (HungUp != Opens && R.Usb.IsOpen() && NowMs() - OpenedAt >= uint64_t(HangUpMs)) {
          HungUp = Opens;
          R.Usb.SetAttached(false);
          R.Usb.SetAttached(true);
        }
        return false;
      },
      Ms);
}

// A device of an unsupported version ends polling: it is asked once and
// reported once, and its hanging up goes unnoticed until the next Start.
TEST(WorkerSim, UnsupportedVersionIsReportedOnceUntilTheNextStart) {
  TSimRig R;
  R.Dev.SetVersion(0x51, 0x31);
  R.W.Start();
  ASSERT_TRUE(RunUntil([&] { return !R.Messages.empty(); }, 60000));
  EXPECT_EQ(R.Messages[0],
            "Версия ПО подключенного устройства не поддерживается: 51.31\r\n"
            "   Поддерживается версия: 51.30");
  RunHangingUp(R, 2500, 5000);
  EXPECT_FALSE(R.Link.Connected());  // it did hang up
  EXPECT_EQ(R.Messages.size(), 1u);
  EXPECT_EQ(R.Usb.OpenCount(), 1);
  EXPECT_EQ(Codes(R.Dev.Requests()), std::vector<uint8_t>{0x01});
  EXPECT_EQ(R.W.ioState, iosBadVersion);
  EXPECT_EQ(R.Errors, 0);

  // A supported device now, and a Start (as after the band dialog): its
  // tick finds the link down, and the worker connects again.
  R.Dev.SetVersion(0x51, 0x30);
  R.W.Start();
  ASSERT_TRUE(RunUntil([&] { return R.Runs > 0; }, 60000));
  EXPECT_EQ(R.Usb.OpenCount(), 2);
  EXPECT_EQ(R.Messages.size(), 1u);
  EXPECT_EQ(R.Errors, 1);
}

// A Stop that finds a state poll in flight (here: inside its answer) holds
// polling off against that answer; the next Start lifts it for good.
TEST(WorkerSim, StartAfterAStopDuringAPollKeepsPolling) {
  TSimRig R;
  ASSERT_TRUE(R.StartAndRun());
  bool Stopped = false;
  R.RunHook = [&] {
    if (!Stopped) {
      Stopped = true;
      R.W.Stop();
    }
    return true;
  };
  ASSERT_TRUE(RunUntil([&] { return Stopped; }, 60000));
  const size_t Held = R.RequestsOf(0x02).size();
  RunFor(600);
  EXPECT_EQ(R.RequestsOf(0x02).size(), Held);  // stopped

  R.W.Start();
  const int Runs = R.Runs;
  EXPECT_TRUE(RunUntil([&] { return R.Runs >= Runs + 8; }, 60000)) << R.Runs - Runs;
  EXPECT_GE(R.RequestsOf(0x02).size(), Held + 8);
  EXPECT_EQ(R.Errors, 0);
}

TDevSetup NewSetup(const TSimRig& R, uint8_t Vol) {
  TDevSetup S = R.W.DevSetup;
  S.Vol = Vol;
  S.L[0] = static_cast<uint8_t>(Vol + 1);
  return S;
}

TEST(WorkerSim, AcknowledgedSetupWriteIsCommitted) {
  struct Case {
    const char* Name;
    bool ZeroByteAck;
  };
  for (const Case& C : {Case{"one-byte ack", false}, Case{"zero-byte ack", true}}) {
    SCOPED_TRACE(C.Name);
    TSimRig R;
    ASSERT_TRUE(R.StartAndRun());
    if (C.ZeroByteAck) R.Dev.SetFault(0x06, {TSimFaultKind::WrongLength, 1, 0});
    const TDevSetup S = NewSetup(R, 17);
    ASSERT_TRUE(R.W.WriteDevSetup(S));
    ASSERT_TRUE(RunUntil([&] { return R.W.DevSetup == S; }, 60000));
    EXPECT_EQ(R.Dev.Setup(), (BytesOf<TDevSetup, 26>(S)));
    EXPECT_EQ(R.Errors, 0);
    EXPECT_EQ(R.W.ioState, iosRun);
  }
}

TEST(WorkerSim, UnansweredSetupWriteKeepsTheOldRecord) {
  TSimRig R;
  ASSERT_TRUE(R.StartAndRun());
  const TDevSetup Old = R.W.DevSetup;
  R.Dev.SetFault(0x06, {TSimFaultKind::Drop, 3});
  ASSERT_TRUE(R.W.WriteDevSetup(NewSetup(R, 23)));
  ASSERT_TRUE(RunUntil([&] { return R.Errors > 0; }, 60000));
  EXPECT_EQ(R.W.DevSetup, Old);
  ASSERT_TRUE(RunUntil([&] { return R.Setups >= 2 && R.W.ioState == iosRun; }, 60000));
  EXPECT_EQ(R.W.DevSetup, Old);  // read back: the device never took it
  EXPECT_EQ(R.Errors, 1);
}

// A setup write the queue refused never went anywhere: it is not taken for
// one on its way. A writer that starts from the pending setup (as the
// settings window does) starts from the device's, thresholds read since
// included, and its write carries them.
TEST(WorkerSim, RefusedSetupWriteIsNotTakenForOneOnItsWay) {
  TSimRig R;
  ASSERT_TRUE(R.StartAndRun());
  R.Gate.Refuse = true;
  EXPECT_FALSE(R.W.WriteDevSetup(NewSetup(R, 17)));
  R.Gate.Refuse = false;
  EXPECT_EQ(R.W.PendingDevSetup(), nullptr);

  std::array<uint8_t, 26> OnDevice = R.Dev.Setup();  // new thresholds on the device
  for (int k = 0; k < 22; ++k) OnDevice[k] = static_cast<uint8_t>(100 + k);
  R.Dev.SetSetup(OnDevice);
  ASSERT_TRUE(R.W.GetLevels());
  ASSERT_TRUE(RunUntil([&] { return R.Levels == 1; }, 60000));

  TDevSetup S = R.W.PendingDevSetup() ? *R.W.PendingDevSetup() : R.W.DevSetup;
  S.TDelay1 = 9;
  ASSERT_TRUE(R.W.WriteDevSetup(S));
  ASSERT_TRUE(RunUntil([&] { return !R.RequestsOf(0x06).empty(); }, 60000));
  const auto Writes = R.RequestsOf(0x06);
  ASSERT_EQ(Writes.size(), 1u);
  std::array<uint8_t, 26> Want = OnDevice;
  TDevSetup W = TDevSetup::FromBytes(OnDevice.data());
  W.TDelay1 = 9;
  W.ToBytes(Want.data());
  EXPECT_EQ(Writes[0].Data, (std::vector<uint8_t>(Want.begin(), Want.end())));
}

TEST(WorkerSim, ReplyWithAnotherCommandCodeIsNoAcknowledgement) {
  TSimRig R;
  ASSERT_TRUE(R.StartAndRun());
  const TDevSetup Old = R.W.DevSetup;
  const TDevSetup S = NewSetup(R, 29);
  R.Dev.SetFault(0x06, {TSimFaultKind::WrongCmd, 3});
  ASSERT_TRUE(R.W.WriteDevSetup(S));
  ASSERT_TRUE(RunUntil([&] { return R.Errors > 0; }, 60000));
  EXPECT_EQ(R.W.DevSetup, Old);
  // The device did store it, so the read-back brings it in.
  ASSERT_TRUE(RunUntil([&] { return R.Setups >= 2 && R.W.ioState == iosRun; }, 60000));
  EXPECT_EQ(R.W.DevSetup, S);
}

TEST(WorkerSim, TwoSetupWritesInOneRunPassSendOne) {
  TSimRig R;
  ASSERT_TRUE(R.StartAndRun());
  const TDevSetup A = NewSetup(R, 3), B = NewSetup(R, 4);
  bool Wrote = false;
  R.RunHook = [&] {
    if (!Wrote) {
      Wrote = true;
      EXPECT_TRUE(R.W.WriteDevSetup(A));
      EXPECT_TRUE(R.W.WriteDevSetup(B));
    }
    return true;
  };
  ASSERT_TRUE(RunUntil([&] { return R.W.DevSetup == B; }, 60000));
  RunFor(300);
  const auto Writes = R.RequestsOf(0x06);
  ASSERT_EQ(Writes.size(), 1u);
  const auto BBytes = BytesOf<TDevSetup, 26>(B);
  EXPECT_EQ(Writes[0].Data, (std::vector<uint8_t>(BBytes.begin(), BBytes.end())));
  EXPECT_EQ(R.W.DSWrite, B);
}

// The first configuration write is in flight when the second is made, so
// the second cannot replace it and both go out; the second never gets an
// answer. The first acknowledgement commits the latest call's record.
TEST(WorkerSim, ConfigurationAckCommitsTheLatestCall) {
  TSimRig R;
  ASSERT_TRUE(R.StartAndRun());
  const TDevInfo Before = R.W.DevInfo;
  TDevInfo I1 = Before, I2 = Before;
  I1.Chanels.Ch[0].nLed = static_cast<uint8_t>(Before.Chanels.Ch[0].nLed + 10);
  I2.Chanels.Ch[0].nLed = static_cast<uint8_t>(Before.Chanels.Ch[0].nLed + 20);
  R.Dev.SetFault(0x05, {TSimFaultKind::Late, 1, 300});
  R.Dev.SetFault(0x05, {TSimFaultKind::Drop, 3});
  ASSERT_TRUE(R.W.WriteDevInfo(I1));
  ASSERT_TRUE(RunUntil([&] { return R.RequestsOf(0x05).size() == 1; }, 60000));
  ASSERT_TRUE(R.W.WriteDevInfo(I2));
  ASSERT_TRUE(RunUntil([&] { return R.W.DevInfo != Before; }, 60000));
  EXPECT_EQ(R.W.DevInfo, I2);
  EXPECT_EQ(R.Errors, 0);
  const auto Writes = R.RequestsOf(0x05);
  const auto B1 = BytesOf<TDevInfo, 156>(I1);
  EXPECT_EQ(Writes[0].Data, (std::vector<uint8_t>(B1.begin(), B1.end())));
  EXPECT_EQ(R.Dev.Config(), B1);  // what the device holds: the read-back brings it in
}

TEST(WorkerSim, CommandsLeaveAsTheseFrames) {
  TSimRig R;
  ASSERT_TRUE(R.StartAndRun());
  R.Dev.FreezeLevels(true);
  ASSERT_TRUE(R.W.PowerOnOff(true));
  ASSERT_TRUE(RunUntil([&] { return R.RequestsOf(0x08).size() == 1; }, 60000));
  ASSERT_TRUE(R.W.PowerOnOff(false));
  ASSERT_TRUE(RunUntil([&] { return R.RequestsOf(0x08).size() == 2; }, 60000));
  ASSERT_TRUE(R.W.GetLevels());
  ASSERT_TRUE(RunUntil([&] { return R.Levels == 1; }, 60000));
  const auto DevSetup = R.Dev.Setup();
  EXPECT_TRUE(std::equal(R.W.DevSetup.L.begin(), R.W.DevSetup.L.end(), DevSetup.begin()));
  EXPECT_FALSE(R.Dev.Powered());

  const std::vector<uint8_t> Wire = R.Usb.Wire();
  auto Contains = [&](const std::vector<uint8_t>& Frame) {
    return std::search(Wire.begin(), Wire.end(), Frame.begin(), Frame.end()) != Wire.end();
  };
  EXPECT_TRUE(Contains({0xF0, 0x0F, 0x01, 0x01, 0x08, 0x01, 0x09, 0x55}));
  EXPECT_TRUE(Contains({0xF0, 0x0F, 0x01, 0x01, 0x08, 0x00, 0x08, 0x55}));
  EXPECT_TRUE(Contains({0xF0, 0x0F, 0x01, 0x00, 0x07, 0x06, 0x55}));
}

TEST(WorkerSim, CalibrationWriteGoesOutInOrder) {
  TSimRig R;
  ASSERT_TRUE(R.StartAndRun());
  const THardInfo Before = R.W.HardInfo;
  THardInfo BI = Before;
  BI.vFULL = 201;
  BI.Reserv[5] = 0x3C;
  EXPECT_TRUE(R.W.WriteHardInfo(BI));
  EXPECT_EQ(R.W.HardInfo, Before);
  EXPECT_EQ(R.Dev.HardInfo(), (BytesOf<THardInfo, 14>(BI)));

  std::vector<std::vector<uint8_t>> Calib;
  for (const TSimRequest& Q : R.Dev.Requests()) {
    if (Q.Cmd != 0x80 && Q.Cmd != 0x87) continue;
    std::vector<uint8_t> F = {Q.Cmd};
    F.insert(F.end(), Q.Data.begin(), Q.Data.end());
    Calib.push_back(F);
  }
  std::vector<uint8_t> Write = {0x87};
  const auto B = BytesOf<THardInfo, 14>(BI);
  Write.insert(Write.end(), B.begin(), B.end());
  EXPECT_EQ(Calib, (std::vector<std::vector<uint8_t>>{{0x80, 1}, Write, {0x80, 0}}));
  EXPECT_EQ(R.Errors, 0);
}

TEST(WorkerSim, CalibrationWriteToASilentDeviceFails) {
  struct Case {
    const char* Name;
    uint8_t Silent;
    std::vector<uint8_t> Codes;  // calibration requests the device received
    bool InCalibration;          // as the device is left
  };
  // The first unanswered request ends the sequence: no closing 0x80 00.
  const Case Cases[] = {
      {"opening unanswered", 0x80, {0x80, 0x80, 0x80}, false},
      {"write unanswered: nothing more", 0x87, {0x80, 0x87, 0x87, 0x87}, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSimRig R;
    ASSERT_TRUE(R.Link.Connect("VARN41", true, 19200, false));
    R.Dev.SetFault(C.Silent, {TSimFaultKind::Drop, 3});
    const uint64_t Start = NowMs();
    EXPECT_FALSE(R.W.WriteHardInfo(THardInfo{}));
    EXPECT_GE(NowMs() - Start, 1300u);  // three transmissions of 500 ms
    std::vector<uint8_t> Got;
    for (const TSimRequest& Q : R.Dev.Requests()) Got.push_back(Q.Cmd);
    EXPECT_EQ(Got, C.Codes);
    RunFor(300);  // nothing goes out after the result either
    EXPECT_EQ(R.Dev.Requests().size(), C.Codes.size());
    EXPECT_EQ(R.Dev.InCalibration(), C.InCalibration);
  }
}

}  // namespace
