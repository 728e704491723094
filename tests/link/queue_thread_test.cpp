// The queue with its own thread under the application's event loop:
// SendAndWait, the thread the writes run on, and shutdown.
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "tests/common/PumpUntil.h"
#include "tests/link/queue_fakes.h"

namespace {

using Ms = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock;

class QueueThread : public ::testing::Test {
 protected:
  void TearDown() override { q.Stop(500); }
  void RunEventsFor(int ms) {
    const auto until = SteadyTime::now() + Ms(ms);
    while (SteadyTime::now() < until) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(Ms(1));
    }
  }

  FakeWriter w{TSteadyClock::Instance()};
  TCommandQueue q{w};
  QObject ctx;  // context of the replies posted to the GUI thread: dropped with the test
};

TEST_F(QueueThread, SendAndWaitReturnsTheReply) {
  ThreadDevice dev(w, q, kStateReply);
  std::vector<int> nThread;
  q.IsVisible = [] { return true; };
  q.ShowNThread = [&](int n) { nThread.push_back(n); };
  q.Start();
  TIOCmd c = StateCmd(500, 1);
  EXPECT_TRUE(q.SendAndWait(c));
  EXPECT_TRUE(c.Result);
  EXPECT_EQ(c.Size, 2);
  EXPECT_EQ(c.Data[0], 0xAA);
  EXPECT_EQ(c.AStep, 42);
  EXPECT_EQ(nThread, (std::vector<int>{1, 0}));
  EXPECT_EQ(q.NThread(), 0);
  q.Stop();
}

TEST_F(QueueThread, SendAndWaitFailsWhenTheDeviceIsSilent) {
  q.Start();
  TIOCmd c = StateCmd(100, 2);
  const auto t0 = SteadyTime::now();
  EXPECT_FALSE(q.SendAndWait(c));
  const auto took = SteadyTime::now() - t0;
  EXPECT_GE(took, Ms(190));
  EXPECT_LT(took, Ms(10000));
  EXPECT_EQ(w.WriteCount(), 2u);
  EXPECT_EQ(c.AStep, 42);
}

// The thread sleeps no longer than to the first millisecond past the head's
// deadline: a silent command is written again, and then failed, right
// after each of its time-outs.
TEST(QueueThreadSleeps, ASilentCommandIsRepeatedAndFailedRightAfterEachDeadline) {
  TSleepsOnlyClock clock(1'000'000);
  FakeWriter w(clock);
  TCommandQueue q(w, clock);
  std::optional<TIOCmd> answer;
  uint64_t answeredAt = 0;
  TIOCmd c = StateCmd(100, 2);
  ASSERT_TRUE(q.SendTurn(
      c,
      [&](TIOCmd A) {
        answer = A;
        answeredAt = clock.NowMs();
      },
      false));
  q.Start();
  ASSERT_TRUE(PumpUntil([&] { return answer.has_value(); }));
  q.Stop(500);
  EXPECT_FALSE(answer->Result);
  EXPECT_EQ(w.times, (std::vector<uint64_t>{1'000'000, 1'000'101}));
  EXPECT_EQ(answeredAt, 1'000'202u);
}

// A later duplicate queued while a SendAndWait waits must not take the
// waited-for entry's place (the wait would never end).
TEST_F(QueueThread, WaitedEntryIsNeverReplacedByADuplicate) {
  // Only state requests are answered; a slow command goes first so the
  // waited-for one sits behind it.
  w.OnWrite = [this](int i) {
    bool state;
    {
      std::lock_guard<std::mutex> lk(w.mu);
      state = w.writes[static_cast<size_t>(i)][4] == 0x02;
    }
    if (state)
      QMetaObject::invokeMethod(
          &ctx, [this] { q.ParseRx(kStateReply.data(), static_cast<int>(kStateReply.size())); },
          Qt::QueuedConnection);
  };
  TIOCmd slow = StateCmd(300, 1);
  slow.Cmd = 0x05;
  q.SendTurn(slow, nullptr, false);
  QTimer::singleShot(50, [this] {
    TIOCmd dup = StateCmd();
    dup.Ansf = false;
    q.SendAndWait(dup);  // no answer expected: queued with RemoveDublicate
  });
  q.Start();
  TIOCmd c = StateCmd(500, 1);
  const auto t0 = SteadyTime::now();
  EXPECT_TRUE(q.SendAndWait(c));
  EXPECT_LT(SteadyTime::now() - t0, Ms(5000));
  RunEventsFor(50);
  EXPECT_EQ(w.WriteCount(), 3u) << "slow, the waited-for command, the duplicate";
  q.Stop();
}

TEST_F(QueueThread, NestedSendAndWaitBothComplete) {
  ThreadDevice dev(w, q, kStateReply);
  std::vector<int> nThread;
  q.IsVisible = [] { return true; };
  q.ShowNThread = [&](int n) { nThread.push_back(n); };
  bool innerOk = false;
  QTimer::singleShot(0, [&] {
    TIOCmd inner = StateCmd(500, 1);
    innerOk = q.SendAndWait(inner);
  });
  q.Start();
  TIOCmd c = StateCmd(500, 1);
  EXPECT_TRUE(q.SendAndWait(c));
  RunEventsFor(20);
  EXPECT_TRUE(innerOk);
  EXPECT_EQ(nThread, (std::vector<int>{1, 2, 1, 0}));
  q.Stop();
}

// The thread sleeps between the moments a step has something to do: the
// write or the deadline (a reply is answered by the GUI thread, which reads
// it); no steps in between, none while idle.
struct TStepsCase {
  const char* Name;
  uint32_t TOut;
  uint8_t MaxRepeat;
  bool Answered;
  uint64_t Steps;
};
void PrintTo(const TStepsCase& C, std::ostream* Os) { *Os << C.Name; }

class QueueThreadSteps : public QueueThread, public ::testing::WithParamInterface<TStepsCase> {};

TEST_P(QueueThreadSteps, OnlyWhenAStepIsDue) {
  const TStepsCase& c = GetParam();
  std::unique_ptr<ThreadDevice> dev;
  if (c.Answered) dev = std::make_unique<ThreadDevice>(w, q, kStateReply);
  q.Start();
  RunEventsFor(50);
  EXPECT_EQ(q.ThreadSteps(), 0u) << "an empty queue takes no steps";
  TIOCmd cmd = StateCmd(c.TOut, c.MaxRepeat);
  const auto t0 = SteadyTime::now();
  EXPECT_EQ(q.SendAndWait(cmd), c.Answered);
  // A reply ends the wait long before the deadline would have.
  if (c.Answered) {
    EXPECT_LT(SteadyTime::now() - t0, Ms(c.TOut / 2));
  }
  EXPECT_EQ(q.ThreadSteps(), c.Steps);
  RunEventsFor(50);
  EXPECT_EQ(q.ThreadSteps(), c.Steps);
  EXPECT_EQ(w.WriteCount(), c.Answered ? 1u : c.MaxRepeat);
}

INSTANTIATE_TEST_SUITE_P(Table, QueueThreadSteps,
                         ::testing::Values(TStepsCase{"AnsweredWriteOnly", 10000, 3, true, 1},
                                           TStepsCase{"SilentOnce", 200, 1, false, 2},
                                           // write, time-out, write again, time-out and fail
                                           TStepsCase{"SilentTwice", 200, 2, false, 4}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(QueueThread, SendAndWaitOnAFullQueueReturnsAtOnce) {
  for (int i = 0; i < 32; ++i) {
    TIOCmd c = StateCmd();
    c.Cmd = static_cast<uint8_t>(0x40 + i);
    ASSERT_TRUE(q.SendTurn(c, nullptr, false));
  }
  TIOCmd c = StateCmd();
  c.Result = true;
  EXPECT_FALSE(q.SendAndWait(c));
  EXPECT_FALSE(c.Result);
  EXPECT_EQ(q.NThread(), 0);
}

TEST_F(QueueThread, WritesRunInTheGuiThreadOnlyWhileVisible) {
  ThreadDevice dev(w, q, kStateReply);
  std::atomic<bool> visible{false};
  q.IsVisible = [&] { return visible.load(); };
  std::atomic<int> labelCalls{0};
  std::thread::id labelThread;
  q.ShowTurnCount = [&](int) {
    labelThread = std::this_thread::get_id();
    ++labelCalls;
  };
  q.Start();
  TIOCmd c = StateCmd(500, 1);
  ASSERT_TRUE(q.SendAndWait(c));
  visible = true;
  c = StateCmd(500, 1);
  ASSERT_TRUE(q.SendAndWait(c));
  q.Stop();
  ASSERT_EQ(w.threads.size(), 2u);
  EXPECT_NE(w.threads[0], std::this_thread::get_id());
  EXPECT_EQ(w.threads[1], std::this_thread::get_id());
  EXPECT_GT(labelCalls.load(), 0);
  EXPECT_EQ(labelThread, std::this_thread::get_id());
}

TEST_F(QueueThread, StopAnswersWhatCompletesInTheGraceAndNothingAfter) {
  ThreadDevice dev(w, q, kStateReply);
  Answers a;
  for (int i = 0; i < 3; ++i) {
    TIOCmd c = StateCmd(500, 1);
    q.SendTurn(c, a.Proc(), false);
  }
  q.Start();
  q.Stop(3000);
  EXPECT_EQ(a.got.size(), 3u);
  EXPECT_EQ(q.Count(), 0);
}

TEST_F(QueueThread, StopEndsAfterTheGraceWithoutLateAnswers) {
  Answers a;
  for (int i = 0; i < 3; ++i) {
    TIOCmd c = StateCmd(5000, 3);  // silent device: would take 45 s
    c.Cmd = static_cast<uint8_t>(0x10 + i);
    q.SendTurn(c, a.Proc(), false);
  }
  q.Start();
  RunEventsFor(20);
  const auto t0 = SteadyTime::now();
  q.Stop(200);
  const auto took = SteadyTime::now() - t0;
  EXPECT_GE(took, Ms(150));
  EXPECT_LT(took, Ms(3000));
  RunEventsFor(50);
  EXPECT_TRUE(a.got.empty());
  TIOCmd late = StateCmd();
  EXPECT_FALSE(q.SendTurn(late, a.Proc(), false)) << "a stopped queue takes nothing";
  q.ProcessTurn();
  RunEventsFor(10);
  EXPECT_TRUE(a.got.empty());
}

TEST_F(QueueThread, StopFromInsideAnAnswerDoesNotWaitForItself) {
  ThreadDevice dev(w, q, kStateReply);
  Answers a;
  TIOCmd first = StateCmd(500, 1);
  TIOCmd second = StateCmd(500, 1);
  std::string seen;
  // The answer touches its own captures after the queue thread has ended.
  q.SendTurn(
      first,
      [this, &seen, tag = std::string(64, 'x')](TIOCmd c) {
        q.Stop(5000);
        seen = tag + std::to_string(c.AStep);
      },
      false);
  q.SendTurn(second, a.Proc(), false);
  const auto t0 = SteadyTime::now();
  q.Start();
  while (q.Count() > 0 && SteadyTime::now() - t0 < Ms(10000)) RunEventsFor(1);
  EXPECT_LT(SteadyTime::now() - t0, Ms(4000));
  RunEventsFor(20);
  EXPECT_EQ(seen, std::string(64, 'x') + "42");
  EXPECT_TRUE(a.got.empty()) << "nothing is answered once stopped";
}

TEST_F(QueueThread, StopDuringSendAndWaitEndsTheWait) {
  q.Start();
  QTimer::singleShot(50, [this] { q.Stop(100); });
  TIOCmd c = StateCmd(5000, 3);
  const auto t0 = SteadyTime::now();
  EXPECT_FALSE(q.SendAndWait(c));
  EXPECT_LT(SteadyTime::now() - t0, Ms(5000));
}

TEST_F(QueueThread, AnswerProcedureWithAnExceptionKeepsTheThreadAlive) {
  ThreadDevice dev(w, q, kStateReply);
  TIOCmd first = StateCmd(500, 1);
  q.SendTurn(
      first, [](TIOCmd) { throw std::runtime_error("answer failed"); }, false);
  q.Start();
  TIOCmd c = StateCmd(500, 1);
  EXPECT_TRUE(q.SendAndWait(c));
  q.Stop();
}

// However long the GUI stalls (a modal dialog, the machine suspended), the
// wait lasts until the command itself completes: here its second
// transmission is answered after the clock jumped far past its time-outs.
TEST(QueueThreadFakeClock, SendAndWaitWaitsForTheCommandsOwnCompletion) {
  TFakeClock clock(1'000'000);
  FakeWriter w(clock);
  TCommandQueue q(w, clock);
  QObject ctx;
  const Bytes own = {0xC0, 0x03, 0x01, 0x02, 0x02, 0xCC, 0xDD, 0x10, 0x55};
  // Only the second transmission is answered.
  w.OnWrite = [&](int i) {
    if (i > 0)
      QMetaObject::invokeMethod(
          &ctx, [&] { q.ParseRx(own.data(), static_cast<int>(own.size())); }, Qt::QueuedConnection);
  };
  // The GUI is held for a minute of the clock at a time until then.
  QTimer stall;
  QObject::connect(&stall, &QTimer::timeout, [&] {
    if (w.WriteCount() < 2) clock.Advance(60'000);
  });
  stall.start(5);
  q.Start();
  TIOCmd c = StateCmd(500, 5);
  EXPECT_TRUE(q.SendAndWait(c));
  EXPECT_GE(w.WriteCount(), 2u);
  EXPECT_EQ(c.Data[0], 0xCC);
  q.Stop(500);
}

}  // namespace
