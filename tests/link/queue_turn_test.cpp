// Queuing rules (duplicates, capacity, defaults), the hooks of the
// data-exchange window, and answer procedures that misbehave. The queue is
// stepped directly in the GUI thread with a fake clock.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/GuiThread.h"
#include "tests/link/queue_fakes.h"

namespace {

TIOCmd Cmd(uint8_t Code, int32_t AStep, uint8_t NDev = 1) {
  TIOCmd c = StateCmd();
  c.Cmd = Code;
  c.NDev = NDev;
  c.AStep = AStep;
  return c;
}

class QueueTurn : public ::testing::Test {
 protected:
  // Steps until the queue is empty, answering nothing (1 transmission of 10 ms each).
  void Drain() {
    for (int i = 0; i < 100000 && q.Count() > 0; ++i) {
      clock.Advance(1);
      q.ProcessTurn();
    }
  }
  // The AStep tags of the commands in queue order, as they get written.
  std::vector<int> WrittenTags() {
    std::vector<int> tags;
    for (const TIOCmd& c : a.got) tags.push_back(c.AStep);
    return tags;
  }

  TFakeClock clock;
  FakeWriter w{clock};
  TCommandQueue q{w, clock};
  Answers a;
};

TEST_F(QueueTurn, RemoveDublicateNeverTouchesTheHead) {
  TIOCmd head = Cmd(0x02, 1);
  TIOCmd same = Cmd(0x02, 2);
  ASSERT_TRUE(q.SendTurn(head, a.Proc(), true));
  ASSERT_TRUE(q.SendTurn(same, a.Proc(), true));
  EXPECT_EQ(q.Count(), 2);
}

TEST_F(QueueTurn, RemoveDublicateReplacesFirstMatchOnly) {
  w.connected = false;  // every command is answered at once, in queue order
  std::vector<TIOCmd> cmds = {Cmd(0x01, 0), Cmd(0x03, 1), Cmd(0x02, 2),
                              Cmd(0x04, 3), Cmd(0x02, 4), Cmd(0x02, 5, 2)};
  for (TIOCmd& c : cmds) ASSERT_TRUE(q.SendTurn(c, a.Proc(), false));
  TIOCmd repl = Cmd(0x02, 99);
  repl.TOut = 0;
  int replacedCalls = 0;
  ASSERT_TRUE(q.SendTurn(
      repl,
      [&](TIOCmd c) {
        ++replacedCalls;
        a.got.push_back(c);
      },
      true));
  EXPECT_EQ(q.Count(), 6);
  Drain();
  EXPECT_EQ(WrittenTags(), (std::vector<int>{0, 1, 99, 3, 4, 5}));
  EXPECT_EQ(replacedCalls, 1);
  EXPECT_EQ(a.got[2].TOut, 500u);
}

TEST_F(QueueTurn, ThirtyThirdIsRefusedButADuplicateStillReplaces) {
  for (int i = 0; i < 32; ++i) {
    TIOCmd c = Cmd(static_cast<uint8_t>(0x40 + i), i);
    ASSERT_TRUE(q.SendTurn(c, a.Proc(), false)) << i;
  }
  TIOCmd extra = Cmd(0x02, 100);
  extra.TOut = 0;
  EXPECT_FALSE(q.SendTurn(extra, a.Proc(), false));
  EXPECT_EQ(extra.TOut, 500u) << "the caller's record gets the default also when refused";
  TIOCmd dup = Cmd(0x45, 200);
  EXPECT_TRUE(q.SendTurn(dup, a.Proc(), true));
  EXPECT_EQ(q.Count(), 32);
  w.connected = false;
  Drain();
  ASSERT_EQ(a.got.size(), 32u);
  EXPECT_EQ(a.got[5].AStep, 200);
}

TEST_F(QueueTurn, TransmissionCountAndRepeatCounter) {
  TIOCmd c = StateCmd(10, 0);
  q.SendTurn(c, a.Proc(), false);
  q.ProcessTurn();
  EXPECT_EQ(q.MaxRepeat(), 1);
  Drain();
  c = StateCmd(10, 3);
  q.SendTurn(c, a.Proc(), false);
  q.ProcessTurn();
  EXPECT_EQ(q.MaxRepeat(), 3);
  clock.Advance(11);
  q.ProcessTurn();
  EXPECT_EQ(q.CRepeat(), 1);
  Drain();
  EXPECT_EQ(q.CRepeat(), 0) << "counts only for its own head";
  EXPECT_EQ(w.WriteCount(), 4u);
}

TEST_F(QueueTurn, AnswerThatThrowsDoesNotStopTheQueue) {
  w.connected = false;
  TIOCmd first = Cmd(0x02, 1);
  TIOCmd second = Cmd(0x03, 2);
  q.SendTurn(
      first, [](TIOCmd) { throw std::runtime_error("boom"); }, false);
  q.SendTurn(second, a.Proc(), false);
  q.SendTurn(
      first, [](TIOCmd) { throw 5; }, false);
  q.SendTurn(second, a.Proc(), false);
  Drain();
  EXPECT_EQ(a.got.size(), 2u);
  EXPECT_EQ(q.Count(), 0);
}

TEST_F(QueueTurn, SendAndWaitInsideAnAnswerReturnsFalse) {
  w.connected = false;
  bool inner = true;
  TIOCmd innerCmd;
  TIOCmd c = Cmd(0x02, 1);
  q.SendTurn(
      c,
      [&](TIOCmd) {
        innerCmd = StateCmd();
        innerCmd.Result = true;
        inner = q.SendAndWait(innerCmd);
      },
      false);
  q.ProcessTurn();
  EXPECT_FALSE(inner);
  EXPECT_FALSE(innerCmd.Result);
  EXPECT_EQ(q.Count(), 0) << "the refused wait queued nothing";
}

TEST_F(QueueTurn, SendAndWaitWithoutAnswerOnlyQueues) {
  TIOCmd waiting = Cmd(0x05, 1);
  TIOCmd held = Cmd(0x02, 2);
  q.SendTurn(waiting, a.Proc(), false);
  q.SendTurn(held, a.Proc(), false);
  TIOCmd c = Cmd(0x02, 3);
  c.Ansf = false;
  c.TOut = 0;
  EXPECT_TRUE(q.SendAndWait(c));
  EXPECT_EQ(c.TOut, 500u);
  EXPECT_EQ(q.Count(), 2) << "replaced the queued command of the same code";
}

TEST_F(QueueTurn, LogRecordsShowWhatTheCallerGaveAndWhatCompleted) {
  std::vector<TIOCmd> queued, done;
  q.LogCmdQueued = [&](const TIOCmd& c) { queued.push_back(c); };
  q.LogCmdDone = [&](const TIOCmd& c) { done.push_back(c); };
  TIOCmd c = StateCmd(0, 1);
  TIOCmd silent = Cmd(0x07, 2);
  silent.Ansf = false;
  q.SendTurn(c, a.Proc(), false);
  q.SendTurn(silent, nullptr, false);
  Drain();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].TOut, 0u);
  ASSERT_EQ(done.size(), 1u) << "a command without reply gets no done record";
  EXPECT_EQ(done[0].AStep, 42);
  EXPECT_FALSE(done[0].Result);
}

TEST_F(QueueTurn, VisibleWindowGetsLabelsAndMonitorLines) {
  bool visible = false;
  std::vector<int> counts;
  std::vector<Bytes> out, in;
  std::vector<uint8_t> inCmds;
  q.IsVisible = [&] { return visible; };
  q.ShowTurnCount = [&](int n) { counts.push_back(n); };
  q.OnOutData = [&](const uint8_t* b, int n) { out.emplace_back(b, b + n); };
  q.OnInData = [&](const uint8_t* b, int n) { in.emplace_back(b, b + n); };
  q.OnInCmd = [&](const TIOCmd& c) { inCmds.push_back(c.Cmd); };
  int defCalls = 0;
  q.ProcDefCallBack = [&](TIOCmd&) {
    ++defCalls;
    EXPECT_GE(q.Count(), 0);  // the queue may be looked at from here
  };

  TIOCmd c = StateCmd();
  q.SendTurn(c, a.Proc(), false);
  q.ProcessTurn();  // hidden: no lines
  q.ParseRx(kOtherCmdReply.data(), static_cast<int>(kOtherCmdReply.size()));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(in.empty());
  EXPECT_TRUE(counts.empty());
  EXPECT_EQ(defCalls, 1);

  visible = true;
  TIOCmd d = Cmd(0x02, 2);
  q.SendTurn(d, a.Proc(), false);
  const Bytes both = [] {
    Bytes b = kOtherCmdReply;
    b.insert(b.end(), kStateReply.begin(), kStateReply.end());
    return b;
  }();
  q.ParseRx(both.data(), static_cast<int>(both.size()));
  EXPECT_EQ(in, std::vector<Bytes>{both});
  EXPECT_EQ(inCmds, (std::vector<uint8_t>{0x04, 0x02}));
  EXPECT_EQ(defCalls, 3);
  q.ProcessTurn();  // takes the reply
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_TRUE(a.got[0].Result);
  q.ProcessTurn();  // writes the second command
  EXPECT_EQ(out, std::vector<Bytes>{kStateRequest});
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), 2);
  EXPECT_EQ(counts.back(), 1);
}

TEST_F(QueueTurn, RawModeSeesEveryChunkAndSendRawWritesAsIs) {
  std::vector<Bytes> raw;
  q.SwitchToRAWMode([&](const uint8_t* b, int n) { raw.emplace_back(b, b + n); });
  const Bytes chunk = {1, 2, 3};
  q.ParseRx(chunk.data(), 3);
  q.SwitchToCmdMode();
  q.ParseRx(chunk.data(), 3);
  EXPECT_EQ(raw, std::vector<Bytes>{chunk});
  w.connected = false;  // SendRaw leaves that test to the transport
  EXPECT_TRUE(q.SendRaw(chunk.data(), 3));
  EXPECT_EQ(w.writes, std::vector<Bytes>{chunk});
}

// A reply to the first transmission that completes after the second one's
// preload but before it is written answers the first, not the second.
TEST_F(QueueTurn, ALateReplyJustBeforeTheNextTransmissionIsNotItsAnswer) {
  TIOCmd c = StateCmd(100, 2);
  ASSERT_TRUE(q.SendTurn(c, a.Proc(), false));
  q.ProcessTurn();  // first transmission; the device is slow
  clock.Advance(101);
  q.ProcessTurn();  // timed out: written again at the next step
  w.OnConnected = [this] {
    if (w.WriteCount() == 1) q.ParseRx(kStateReply.data(), static_cast<int>(kStateReply.size()));
  };
  q.ProcessTurn();
  ASSERT_EQ(w.WriteCount(), 2u);
  clock.Advance(1);
  q.ProcessTurn();
  EXPECT_TRUE(a.got.empty()) << "the late reply was taken as the answer";
  const Bytes own = {0xC0, 0x03, 0x01, 0x02, 0x02, 0xCC, 0xDD, 0x10, 0x55};
  clock.Advance(20);
  q.ParseRx(own.data(), static_cast<int>(own.size()));
  q.ProcessTurn();
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_TRUE(a.got[0].Result);
  ASSERT_EQ(a.got[0].Size, 2);
  EXPECT_EQ(a.got[0].Data[0], 0xCC);
  EXPECT_EQ(a.got[0].Data[1], 0xDD);
}

// The GUI thread finishes a reply it has read without waiting for the
// queue's step, but only one that came by the head's deadline; one read
// later is left to the step, which counts the transmission as timed out.
struct TGuiReplyCase {
  const char* Name;
  uint64_t ReadAfterMs;  // after the write; the time-out is 100 ms
  bool Answered;
};
void PrintTo(const TGuiReplyCase& C, std::ostream* Os) { *Os << C.Name; }

class QueueGuiReply : public QueueTurn, public ::testing::WithParamInterface<TGuiReplyCase> {};

TEST_P(QueueGuiReply, AnswersOnlyByTheDeadline) {
  const TGuiReplyCase& p = GetParam();
  TIOCmd c = StateCmd(100, 1);
  ASSERT_TRUE(q.SendTurn(c, a.Proc(), false));
  q.ProcessTurn();
  ASSERT_EQ(w.WriteCount(), 1u);
  clock.Advance(p.ReadAfterMs);
  q.ParseRx(kStateReply.data(), static_cast<int>(kStateReply.size()));
  GuiThread::ProcessMessages();  // the read is over: what the GUI thread finishes
  if (p.Answered) {
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_TRUE(a.got[0].Result);
    EXPECT_EQ(a.got[0].Data[0], 0xAA);
    return;
  }
  EXPECT_TRUE(a.got.empty()) << "a reply after the deadline was taken as the answer";
  q.ProcessTurn();
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_FALSE(a.got[0].Result);
  EXPECT_EQ(w.WriteCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, QueueGuiReply,
                         ::testing::Values(TGuiReplyCase{"AtTheDeadline", 100, true},
                                           TGuiReplyCase{"PastTheDeadline", 101, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
