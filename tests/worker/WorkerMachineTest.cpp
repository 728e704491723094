// The polling machine and the device commands, driven step by step over a
// scripted link (no event loop, no clock): what is queued, what is stored,
// which event is raised and how the timer is left.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

#include "tests/worker/FakeLink.h"
#include "worker/DevWorker.h"

namespace {

std::vector<uint8_t> Config(int Channels, uint8_t FirstBand = 0) {
  std::vector<uint8_t> B(156, 0);
  B[0] = 0x45;  // one frequency, 837 MHz
  B[1] = 0x03;
  B[44] = 1;
  for (int k = 0; k < Channels && k < 22; ++k) B[45 + 5 * k] = static_cast<uint8_t>(FirstBand + k);
  B[155] = static_cast<uint8_t>(Channels);
  return B;
}

std::vector<uint8_t> SetupImage(uint8_t Fill) {
  std::vector<uint8_t> B(26, Fill);
  return B;
}

TDevSetup SetupWith(uint8_t Vol) {
  TDevSetup S;
  S.Vol = Vol;
  S.L[0] = Vol;
  S.Flags = 0xF8;  // spare bits travel too
  return S;
}

const std::vector<uint8_t> kHard = {10, 20, 30, 90, 5, 6, 0xFF, 0x03, 1, 2, 3, 4, 5, 6};

// The worker over a scripted link, with its events counted.
struct TRig {
  TFakeLink Link;
  TWorker W{Link};
  int Errors = 0, Runs = 0, Setups = 0, Levels = 0;
  bool RunResult = true, SetupResult = true;
  TIOState StateAtSetup = iosUnconnect;
  TIOState StateAtError = iosRun;  // as the error handler saw it

  TRig() {
    W.OnError = [this] {
      ++Errors;
      StateAtError = W.ioState;
    };
    W.OnRun = [this] {
      ++Runs;
      return RunResult;
    };
    W.OnNewSetup = [this] {
      ++Setups;
      StateAtSetup = W.ioState;
      return SetupResult;
    };
    W.OnNewLevels = [this] {
      ++Levels;
      return true;
    };
  }

  // One tick of the polling timer, as the event loop would give it.
  void Tick() {
    ASSERT_TRUE(W.tmrIO.Enabled()) << "the timer is off";
    W.tmrIOTimer();
  }

  // Start, connect and answer the whole handshake; leaves the worker in
  // iosRun with its first state request not yet queued.
  void Handshake(int Channels = 2) {
    W.Start();
    Tick();  // connect
    Tick();
    Link.Reply({0x51, 0x30});
    Tick();
    Link.Reply({7, 12, 1});
    Tick();
    Link.Reply(kHard);
    Tick();
    Link.Reply(Config(Channels));
    Tick();
    Link.Reply(SetupImage(40));
    ASSERT_EQ(W.ioState, iosRun);
  }

  std::vector<uint8_t> SentCodes() const {
    std::vector<uint8_t> Codes;
    for (const auto& Q : Link.Sent) Codes.push_back(Q.Cmd.Cmd);
    return Codes;
  }
};

class WorkerMachine : public ::testing::Test, public TRig {};

TEST_F(WorkerMachine, HandshakeReadsEveryRecordThenPolls) {
  W.Start();
  Tick();
  EXPECT_EQ(Link.Connects, 1);
  EXPECT_EQ(Link.LastTarget, "VARN41");
  EXPECT_TRUE(Link.LastUsb);
  EXPECT_EQ(Link.LastBaud, 19200);
  EXPECT_EQ(W.ioState, iosGetVersion);
  EXPECT_EQ(W.tmrIO.Interval(), 1);

  struct Step {
    uint8_t Cmd;
    int32_t AStep;
    std::vector<uint8_t> Reply;
    TIOState After;
  };
  const std::vector<Step> Steps = {
      {0x01, 10, {0x51, 0x30}, iosGetFirmware}, {0x09, 11, {7, 12, 1}, iosGetHardInfo},
      {0x0B, 15, kHard, iosGetConfig},          {0x03, 20, Config(2), iosGetSetup},
      {0x04, 30, SetupImage(40), iosRun},
  };
  for (const Step& S : Steps) {
    Tick();
    EXPECT_FALSE(W.tmrIO.Enabled()) << "off while a request is in flight";
    ASSERT_EQ(Link.Pending.size(), 1u);
    const TIOCmd& C = Link.Pending.front().Cmd;
    EXPECT_EQ(C.Cmd, S.Cmd);
    EXPECT_EQ(C.AStep, S.AStep);
    EXPECT_EQ(C.NDev, 1);
    EXPECT_EQ(C.Size, 0);
    EXPECT_TRUE(C.Ansf);
    EXPECT_EQ(C.TOut, 500u);
    EXPECT_EQ(C.MaxRepeat, 3);
    EXPECT_TRUE(Link.Pending.front().RemoveDublicate);
    Link.Reply(S.Reply);
    EXPECT_EQ(W.ioState, S.After);
    EXPECT_TRUE(W.tmrIO.Enabled());
  }
  EXPECT_EQ(W.Firmware, 461825u);
  EXPECT_EQ(W.HardInfo.vFULL, 90);
  EXPECT_EQ(W.HardInfo.vFRQ_CORR, -1);
  EXPECT_EQ(W.DevInfo.Chanels.Size, 2);
  EXPECT_EQ(W.DevSetup.Vol, 40);
  EXPECT_EQ(Setups, 1);
  EXPECT_EQ(StateAtSetup, iosGetSetup);
  EXPECT_EQ(W.tmrIO.Interval(), 200);

  Tick();
  EXPECT_EQ(Link.PendingCmd(), 0x02);
  EXPECT_EQ(Link.Pending.front().Cmd.AStep, 40);
  Link.Reply({5, 1, 6, 0, 50, BAT_DISCHARGE, 0x80});
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(W.DevState.Band[0], (TBandState{5, true}));
  EXPECT_EQ(W.DevState.PBat, 50);  // (45 - 10) / (90 - 10)
  EXPECT_TRUE(W.DevState.F_POWERED);
  EXPECT_EQ(Errors, 0);
}

TEST_F(WorkerMachine, UnpluggedDeviceIsRetriedEverySecondWithOneError) {
  Link.UpAfterConnect = false;
  W.Start();
  for (int i = 0; i < 4; ++i) {
    Tick();
    EXPECT_EQ(W.ioState, iosUnconnect);
    EXPECT_EQ(W.tmrIO.Interval(), 1000);
  }
  EXPECT_EQ(Link.Connects, 4);
  EXPECT_EQ(Errors, 1);
  EXPECT_TRUE(Link.Sent.empty());
}

TEST_F(WorkerMachine, ConnectThatThrowsCountsAsLinkDown) {
  Link.ThrowOnConnect = true;
  W.Start();
  Tick();
  EXPECT_EQ(W.ioState, iosUnconnect);
  EXPECT_EQ(Errors, 1);
  EXPECT_TRUE(W.tmrIO.Enabled());
}

// A failed step in each place the machine can fail: state, event, timer,
// and that the records read before stay as they were.
TEST_F(WorkerMachine, FailedStepsRestartTheHandshakeOnce) {
  struct Case {
    const char* Name;
    std::function<void(TRig&)> Fault;
    bool RunRaised;  // OnRun is raised only for a state the worker accepted
  };
  const std::vector<Case> Cases = {
      {"no reply to a state poll", [](TRig& T) { T.Link.Fail(); }, false},
      {"state reply of a wrong size",
       [](TRig& T) {
         T.Link.Reply({1, 2, 3, 4});
       },
       false},
      {"reset in the state reply",
       [](TRig& T) {
         T.Link.Reply({1, 0, 2, 0, 50, 1, 0x88});
       },
       false},
      {"run handler says no",
       [](TRig& T) {
         T.RunResult = false;
         T.Link.Reply({1, 0, 2, 0, 50, 1, 0});
       },
       true},
      {"link gone with the poll",
       [](TRig& T) {
         T.Link.Up = false;
         T.Link.Fail();
       },
       false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRig T;
    T.Handshake();
    const TDevInfo Info = T.W.DevInfo;
    const TDevSetup Setup = T.W.DevSetup;
    T.Tick();
    C.Fault(T);
    EXPECT_EQ(T.Runs, C.RunRaised ? 1 : 0);
    EXPECT_EQ(T.Errors, 1);
    EXPECT_EQ(T.W.ioState, T.Link.Up ? iosBadIO : iosUnconnect);
    EXPECT_EQ(T.StateAtError, T.W.ioState);  // already set when the handler runs
    EXPECT_EQ(T.W.tmrIO.Interval(), 1000);
    EXPECT_TRUE(T.W.tmrIO.Enabled());
    EXPECT_EQ(T.W.DevInfo, Info);
    EXPECT_EQ(T.W.DevSetup, Setup);
    // The retry: the same episode, so no second OnError.
    T.RunResult = true;
    const bool Up = T.Link.Up;
    T.Tick();
    if (Up) {
      EXPECT_EQ(T.Link.PendingCmd(), 0x01);
      T.Link.Fail();
    } else {
      EXPECT_EQ(T.Link.Connects, 2);
      EXPECT_EQ(T.W.ioState, iosGetVersion);
      // A connect alone does not end the episode.
      T.Tick();
      T.Link.Fail();
    }
    EXPECT_EQ(T.Errors, 1);
  }
}

TEST_F(WorkerMachine, ConfigurationTooLargeForTheRecordsIsAFailedStep) {
  struct Case {
    int Byte;  // offset of the count that is too large
    const char* Name;
  };
  for (const Case& C : {Case{155, "23 channels"}, Case{44, "23 frequencies"}}) {
    SCOPED_TRACE(C.Name);
    TRig T;
    T.Handshake(3);
    const TDevInfo Old = T.W.DevInfo;
    T.Tick();
    T.Link.Fail();  // back to the handshake
    for (int i = 0; i < 3; ++i) {
      T.Tick();
      T.Link.Reply(i == 0   ? std::vector<uint8_t>{0x51, 0x30}
                   : i == 1 ? std::vector<uint8_t>{1, 2, 3}
                            : kHard);
    }
    ASSERT_EQ(T.W.ioState, iosGetConfig);
    std::vector<uint8_t> Big = Config(22);
    Big[C.Byte] = 23;
    T.Tick();
    T.Link.Reply(Big);
    EXPECT_EQ(T.W.ioState, iosBadIO);
    EXPECT_EQ(T.W.DevInfo, Old);
    EXPECT_EQ(T.Errors, 2);  // the handshake's answers had ended the first episode
  }
}

TEST_F(WorkerMachine, SetupHandlerSayingNoFailsAfterTheSetupIsStored) {
  SetupResult = false;
  W.Start();
  Tick();
  for (const auto& R :
       {std::vector<uint8_t>{0x51, 0x30}, std::vector<uint8_t>{1, 2, 3}, kHard, Config(2)}) {
    Tick();
    Link.Reply(R);
  }
  Tick();
  Link.Reply(SetupImage(7));
  EXPECT_EQ(W.DevSetup.Vol, 7);
  EXPECT_EQ(Setups, 1);
  EXPECT_EQ(W.ioState, iosBadIO);
  EXPECT_EQ(Errors, 1);
  EXPECT_EQ(W.tmrIO.Interval(), 1000);
  Tick();
  EXPECT_EQ(Link.PendingCmd(), 0x01);
}

TEST_F(WorkerMachine, SilentFirmwareRequestGivesZeroAndTheHandshakeGoesOn) {
  W.Firmware = 12345;
  W.Start();
  Tick();
  Tick();
  Link.Reply({0x51, 0x30});
  Tick();
  Link.Fail();
  EXPECT_EQ(W.Firmware, 0u);
  EXPECT_EQ(W.ioState, iosGetHardInfo);
  EXPECT_EQ(Errors, 0);
  Tick();
  EXPECT_EQ(Link.PendingCmd(), 0x0B);
}

TEST_F(WorkerMachine, FirmwareReplyOfAnotherSizeIsAFailedStep) {
  W.Start();
  Tick();
  Tick();
  Link.Reply({0x51, 0x30});
  Tick();
  Link.Reply({1, 2});
  EXPECT_EQ(W.ioState, iosBadIO);
  EXPECT_EQ(Errors, 1);
}

TEST_F(WorkerMachine, WrongVersionEndsPollingUntilTheNextStart) {
  std::vector<std::string> Messages;
  bool InsideAnswer = false;
  W.OnVersionMessage = [&](const std::string& Text) {
    EXPECT_FALSE(InsideAnswer) << "the message must not open inside the answer call";
    Messages.push_back(Text);
  };
  W.Start();
  Tick();
  Tick();
  InsideAnswer = true;
  Link.Reply({0x51, 0x31});
  InsideAnswer = false;
  EXPECT_EQ(W.ioState, iosBadVersion);
  EXPECT_TRUE(Messages.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0],
            "Версия ПО подключенного устройства не поддерживается: 51.31\r\n"
            "   Поддерживается версия: 51.30");
  EXPECT_EQ(Errors, 0);
  EXPECT_EQ(W.tmrIO.Interval(), 1000);

  const size_t Sent = Link.Sent.size();
  Tick();  // the answer's tick: the link is up, so nothing is sent and polling ends
  EXPECT_EQ(W.ioState, iosBadVersion);
  EXPECT_FALSE(W.tmrIO.Enabled());
  W.Start();  // a later Start gives one more tick, which finds the link up
  Tick();
  EXPECT_FALSE(W.tmrIO.Enabled());
  EXPECT_EQ(Link.Sent.size(), Sent);
  EXPECT_EQ(Link.Connects, 1);

  Link.Up = false;  // the device hangs up: nothing notices
  EXPECT_FALSE(W.tmrIO.Enabled());
  EXPECT_EQ(W.ioState, iosBadVersion);
  W.Start();  // until the next Start, whose tick finds the link down
  Tick();
  EXPECT_EQ(W.ioState, iosUnconnect);
  EXPECT_EQ(Errors, 1);
  Tick();  // and plugged in again: reconnected and asked again
  EXPECT_EQ(Link.Connects, 2);
  Tick();
  EXPECT_EQ(Link.PendingCmd(), 0x01);
  Link.Reply({0x51, 0x30});
  EXPECT_EQ(W.ioState, iosGetFirmware);
}

TEST(WorkerVersionMessage, NamesBothVersionsInHex) {
  EXPECT_EQ(TWorker::VersionMessage(0x12, 0x34),
            "Версия ПО подключенного устройства не поддерживается: 12.34\r\n"
            "   Поддерживается версия: 51.30");
  EXPECT_NE(TWorker::VersionMessage(0x0A, 0xFF).find(": 0A.FF\r\n"), std::string::npos);
}

TEST_F(WorkerMachine, AnswerOfAPollTheMachineHasLeftIsIgnored) {
  Handshake();
  Tick();  // state poll A
  ASSERT_TRUE(W.PowerOnOff(true));
  Link.Reply({1, 0, 2, 0, 50, 1, 0});  // A answered: timer on
  EXPECT_EQ(Runs, 1);
  Tick();  // state poll B, queued behind the power request
  ASSERT_EQ(Link.Pending.size(), 2u);
  Link.Fail();  // the power request goes unanswered: a failed step
  EXPECT_EQ(W.ioState, iosBadIO);
  EXPECT_EQ(Errors, 1);
  Link.Reply({9, 0, 9, 0, 50, 1, 0});  // B's answer comes after the machine left iosRun
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(W.ioState, iosBadIO);
  EXPECT_NE(W.DevState.Band[0].Level, 9);
  Tick();
  EXPECT_EQ(Link.PendingCmd(), 0x01);
}

// Stop holds against later answers only when it finds a request in flight;
// between polls it only switches the timer off, and the answer to a command
// queued earlier switches it on again.
TEST_F(WorkerMachine, StopHoldsAgainstAnswersOfEarlierCommandsOnlyWithARequestInFlight) {
  Handshake();
  Tick();  // state poll in flight, timer off
  ASSERT_TRUE(W.WriteDevSetup(SetupWith(5)));
  Link.Reply({1, 0, 2, 0, 50, 1, 0});
  ASSERT_TRUE(W.tmrIO.Enabled());
  W.Stop();  // finds the timer on
  EXPECT_FALSE(W.tmrIO.Enabled());
  Link.Reply({});  // the earlier setup write's acknowledgement
  EXPECT_EQ(W.DevSetup, SetupWith(5));
  EXPECT_TRUE(W.tmrIO.Enabled());

  Tick();  // state poll in flight, timer off
  ASSERT_TRUE(W.WriteDevSetup(SetupWith(6)));
  W.Stop();  // finds the timer off
  Link.Reply({1, 0, 2, 0, 50, 1, 0});
  Link.Reply({});
  EXPECT_EQ(W.DevSetup, SetupWith(6));
  EXPECT_FALSE(W.tmrIO.Enabled());
  W.Start();
  EXPECT_TRUE(W.tmrIO.Enabled());
}

// The exit's stop holds whatever it finds.
TEST_F(WorkerMachine, EndPollingHoldsAgainstEveryLaterAnswer) {
  Handshake();
  Tick();
  ASSERT_TRUE(W.ClearAlarms());
  Link.Reply({1, 0, 2, 0, 50, 1, 0});
  ASSERT_TRUE(W.tmrIO.Enabled());
  ASSERT_TRUE(W.PowerOnOff(false));
  W.EndPolling();
  Link.Reply({});
  Link.Fail();  // a failed step does not switch it on either
  EXPECT_EQ(Errors, 1);
  EXPECT_FALSE(W.tmrIO.Enabled());
  W.Start();
  EXPECT_TRUE(W.tmrIO.Enabled());
}

TEST_F(WorkerMachine, StopDuringAPollLetsTheAnswerInButLeavesTheTimerOff) {
  Handshake();
  Tick();
  W.Stop();
  Link.Reply({7, 0, 8, 0, 50, 1, 0});
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(W.DevState.Band[0].Level, 7);
  EXPECT_FALSE(W.tmrIO.Enabled());
}

TEST_F(WorkerMachine, ErrorHandlerMayStopPolling) {
  W.OnError = [this] {
    ++Errors;
    W.Stop();
  };
  Link.UpAfterConnect = false;
  W.Start();
  Tick();
  EXPECT_EQ(Errors, 1);
  EXPECT_FALSE(W.tmrIO.Enabled());
}

TEST_F(WorkerMachine, RefusedPollIsAFailedStep) {
  Handshake();
  Link.Full = true;
  Tick();
  EXPECT_EQ(W.ioState, iosBadIO);
  EXPECT_EQ(Errors, 1);
  EXPECT_TRUE(W.tmrIO.Enabled());
}

TEST_F(WorkerMachine, SetupWriteCarriesTheRecordAndItsAckCommitsIt) {
  Handshake();
  const TDevSetup A = SetupWith(11);
  ASSERT_TRUE(W.WriteDevSetup(A));
  const TIOCmd& C = Link.Pending.back().Cmd;
  EXPECT_EQ(C.Cmd, 0x06);
  EXPECT_EQ(C.Size, 26);
  EXPECT_EQ(C.AStep, 50);
  EXPECT_EQ(C.Data[0], 11);
  EXPECT_EQ(C.Data[22], 11);
  EXPECT_EQ(C.Data[25], 0xF8);
  EXPECT_EQ(W.DSWrite, A);
  EXPECT_NE(W.DevSetup, A);  // not before the device took it
  Link.Reply({});            // zero-byte acknowledgement
  EXPECT_EQ(W.DevSetup, A);
}

// One pending record of each kind: whichever request the device answers,
// its acknowledgement commits the latest call's record.
TEST_F(WorkerMachine, AckCommitsTheLatestCallsRecord) {
  Handshake();
  const TDevSetup A = SetupWith(1), B = SetupWith(2), C = SetupWith(3);
  ASSERT_TRUE(W.WriteDevSetup(A));
  ASSERT_TRUE(W.WriteDevSetup(B));
  ASSERT_EQ(Link.Pending.size(), 2u);
  EXPECT_EQ(Link.Pending.front().Cmd.Data[0], 1);  // A's request goes out with A
  Link.Reply({0x06});                              // A's acknowledgement
  EXPECT_EQ(W.DevSetup, B);
  Link.Full = true;
  EXPECT_FALSE(W.WriteDevSetup(C));  // refused: the pending record is C anyway
  EXPECT_EQ(W.DSWrite, C);
  Link.Full = false;
  Link.Reply({});  // B's: C never reached the device, so B is what it holds
  EXPECT_EQ(W.DevSetup, B);

  TDevInfo I1, I2;
  I1.Chanels.Size = 1;
  I2.Chanels.Size = 2;
  ASSERT_TRUE(W.WriteDevInfo(I1));
  EXPECT_EQ(Link.Pending.back().Cmd.Cmd, 0x05);
  EXPECT_EQ(Link.Pending.back().Cmd.Size, 156);
  EXPECT_EQ(Link.Pending.back().Cmd.Data[155], 1);
  EXPECT_EQ(Link.Pending.back().Cmd.AStep, 60);
  ASSERT_TRUE(W.WriteDevInfo(I2));
  EXPECT_EQ(Link.Pending.front().Cmd.Data[155], 1);  // I1's request goes out with I1
  Link.Reply({});                                    // I1's acknowledgement
  EXPECT_EQ(W.DevInfo, I2);
  Link.Reply({});
  EXPECT_EQ(W.DevInfo, I2);
  EXPECT_EQ(Errors, 0);
}

// A later call that never reached the device, I1's acknowledgement commits
// I1, as with the setup.
TEST(WorkerConfiguration, AConfigurationThatWasNeverSentIsNeverCommitted) {
  struct Case {
    const char* Name;
    uint8_t Channels;  // of the second call
    bool QueueFull;
  };
  const Case Cases[] = {
      {"too large for the records", 23, false},
      {"refused by a full queue", 2, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRig R;
    R.Handshake();
    TDevInfo I1, I2;
    I1.Chanels.Size = 1;
    I2.Chanels.Size = C.Channels;
    ASSERT_TRUE(R.W.WriteDevInfo(I1));
    R.Link.Full = C.QueueFull;
    EXPECT_FALSE(R.W.WriteDevInfo(I2));  // not sent, but the latest call
    EXPECT_EQ(R.W.DIWrite, I2);
    R.Link.Full = false;
    ASSERT_EQ(R.Link.Pending.size(), 1u);
    R.Link.Reply({});
    EXPECT_EQ(R.W.DevInfo, I1);  // what the device acknowledged
    EXPECT_EQ(R.Errors, 0);
  }
}

TEST_F(WorkerMachine, PendingSetupIsTheLatestQueuedWriteUntilItsAnswer) {
  Handshake();
  EXPECT_EQ(W.PendingDevSetup(), nullptr);
  const TDevSetup A = SetupWith(1), B = SetupWith(2);
  ASSERT_TRUE(W.WriteDevSetup(A));
  ASSERT_NE(W.PendingDevSetup(), nullptr);
  EXPECT_EQ(*W.PendingDevSetup(), A);
  Link.Full = true;
  EXPECT_FALSE(W.WriteDevSetup(B));  // refused: A is still the one on its way
  EXPECT_EQ(*W.PendingDevSetup(), A);
  Link.Full = false;
  ASSERT_TRUE(W.WriteDevSetup(B));
  Link.Reply({});  // A's answer: B still waits
  ASSERT_NE(W.PendingDevSetup(), nullptr);
  EXPECT_EQ(*W.PendingDevSetup(), B);
  Link.Fail();  // B unanswered ends it too
  EXPECT_EQ(W.PendingDevSetup(), nullptr);
}

TEST_F(WorkerMachine, UnansweredWriteLeavesTheRecordForTheReadBack) {
  Handshake();
  const TDevSetup Old = W.DevSetup;
  ASSERT_TRUE(W.WriteDevSetup(SetupWith(9)));
  Link.Fail();
  EXPECT_EQ(W.DevSetup, Old);
  EXPECT_EQ(W.ioState, iosBadIO);
  EXPECT_EQ(Errors, 1);
}

TEST_F(WorkerMachine, ConfigurationThatCannotBePolledIsNotWritten) {
  Handshake();
  TDevInfo Big;
  Big.Chanels.Size = 23;
  const size_t Sent = Link.Sent.size();
  EXPECT_FALSE(W.WriteDevInfo(Big));
  EXPECT_EQ(W.DIWrite, Big);
  EXPECT_EQ(Link.Sent.size(), Sent);
}

TEST_F(WorkerMachine, CommandRequests) {
  Handshake();
  struct Case {
    std::function<bool(TWorker&)> Call;
    uint8_t Cmd;
    int32_t Size;
    int Data0;  // -1: no data
    int32_t AStep;
  };
  const std::vector<Case> Cases = {
      {[](TWorker& W) { return W.PowerOnOff(true); }, 0x08, 1, 1, 80},
      {[](TWorker& W) { return W.PowerOnOff(false); }, 0x08, 1, 0, 80},
      {[](TWorker& W) { return W.ClearAlarms(); }, 0x0A, 0, -1, 80},
      {[](TWorker& W) { return W.ClearFirmware(); }, 0x7F, 0, -1, 80},
      {[](TWorker& W) { return W.GetLevels(); }, 0x07, 0, -1, 70},
  };
  for (const Case& C : Cases) {
    ASSERT_TRUE(C.Call(W));
    const TFakeLink::TQueued& Q = Link.Sent.back();
    EXPECT_EQ(Q.Cmd.Cmd, C.Cmd);
    EXPECT_EQ(Q.Cmd.Size, C.Size);
    if (C.Data0 >= 0) {
      EXPECT_EQ(Q.Cmd.Data[0], C.Data0);
    }
    EXPECT_EQ(Q.Cmd.AStep, C.AStep);
    EXPECT_EQ(Q.Cmd.NDev, 1);
    EXPECT_EQ(Q.Cmd.TOut, 500u);
    EXPECT_EQ(Q.Cmd.MaxRepeat, 3);
    EXPECT_TRUE(Q.RemoveDublicate);
  }
  Link.Full = true;
  EXPECT_FALSE(W.ClearAlarms());
}

TEST_F(WorkerMachine, LevelsReplyFillsTheThresholds) {
  Handshake();
  const TDevSetup Old = W.DevSetup;
  ASSERT_TRUE(W.GetLevels());
  std::vector<uint8_t> L(22);
  for (int i = 0; i < 22; ++i) L[i] = static_cast<uint8_t>(100 + i);
  Link.Reply(L);
  EXPECT_EQ(Levels, 1);
  EXPECT_EQ(W.DevSetup.L[21], 121);
  EXPECT_EQ(W.DevSetup.Vol, Old.Vol);
  ASSERT_TRUE(W.GetLevels());
  Link.Reply(std::vector<uint8_t>(21, 1));
  EXPECT_EQ(Levels, 1);
  EXPECT_EQ(W.ioState, iosBadIO);
  EXPECT_EQ(Errors, 1);
}

TEST_F(WorkerMachine, AnyAnswerEndsTheErrorEpisode) {
  Handshake();
  Tick();
  Link.Fail();
  EXPECT_EQ(Errors, 1);
  ASSERT_TRUE(W.PowerOnOff(true));
  Link.Reply({});  // an answer: the episode is over
  Tick();
  Link.Fail();
  EXPECT_EQ(Errors, 2);
}

TEST_F(WorkerMachine, CalibrationWriteSendsThreeRequestsInOrder) {
  struct Case {
    const char* Name;
    std::vector<bool> Results;  // of the successive requests
    bool Want;
    size_t Requests;
  };
  const std::vector<Case> Cases = {
      {"all answered", {true, true, true}, true, 3},
      {"opening unanswered", {false}, false, 1},
      {"write unanswered: nothing more", {true, false}, false, 2},
      {"closing unanswered", {true, true, false}, false, 3},
  };
  THardInfo BI;
  BI.vEMPTY = 1;
  BI.vFRQ_CORR = -2;
  BI.Reserv[5] = 0xAB;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRig T;
    const THardInfo Before = T.W.HardInfo;
    size_t Call = 0;
    T.Link.OnSendAndWait = [&](TIOCmd&) { return C.Results.at(Call++); };
    EXPECT_EQ(T.W.WriteHardInfo(BI), C.Want);
    ASSERT_EQ(T.Link.Waited.size(), C.Requests);
    const std::vector<std::vector<uint8_t>> Want = {
        {0x80, 1}, {0x87, 1, 0, 0, 0, 0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0xAB}, {0x80, 0}};
    for (size_t i = 0; i < C.Requests; ++i) {
      const TIOCmd& R = T.Link.Waited[i];
      std::vector<uint8_t> Got = {R.Cmd};
      Got.insert(Got.end(), R.Data.begin(), R.Data.begin() + R.Size);
      EXPECT_EQ(Got, Want[i]) << i;
      EXPECT_EQ(R.NDev, 1);
      EXPECT_TRUE(R.Ansf);
      EXPECT_EQ(R.TOut, 500u);
      EXPECT_EQ(R.MaxRepeat, 3);
    }
    EXPECT_EQ(T.W.HardInfo, Before);
  }
}

TEST(WorkerLifetime, AnswerAfterTheWorkerIsGoneDoesNothing) {
  TFakeLink Link;
  {
    TWorker W(Link);
    W.Start();
    W.tmrIOTimer();
    W.tmrIOTimer();
    ASSERT_EQ(Link.Pending.size(), 1u);
  }
  Link.Reply({0x51, 0x30});  // must not touch the freed worker
  SUCCEED();
}

TEST(WorkerTarget, WorkerConnectsWhereItIsTold) {
  TFakeLink Link;
  TWorker W(Link);
  W.SetTarget({TTargetKind::Tcp, "127.0.0.1", false, 4321});
  W.Start();
  W.tmrIOTimer();
  EXPECT_EQ(Link.LastTarget, "127.0.0.1");
  EXPECT_FALSE(Link.LastUsb);
  EXPECT_EQ(Link.LastBaud, 4321);
  EXPECT_EQ(W.GetBandCaption_(11), "FM");
  EXPECT_EQ(W.GetBandCaption_(3), "WCDMA900-B8 / LTE900-B8");
}

}  // namespace
