// The monitor hooks of the queue run in the GUI thread only, also when the
// window is shown while the queue thread is about to write.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <thread>

#include "platform/GuiThread.h"
#include "tests/link/queue_fakes.h"

TEST(QueueMonitor, AWindowShownDuringTheQueueThreadsWriteGetsNoLineFromThatThread) {
  TSteadyClock& clock = TSteadyClock::Instance();
  FakeWriter w(clock);
  TCommandQueue q(w, clock);
  const std::thread::id gui = std::this_thread::get_id();
  // Hidden when the queue thread decides who writes, shown right after.
  std::atomic<int> asked{0};
  q.IsVisible = [&] {
    if (std::this_thread::get_id() == gui) return true;
    return ++asked > 2;
  };
  std::atomic<int> offThread{0}, lines{0};
  auto line = [&] {
    ++lines;
    if (std::this_thread::get_id() != gui) ++offThread;
  };
  q.OnOutData = [&](const uint8_t*, int) { line(); };
  q.OnOutCmd = [&](const TIOCmd&) { line(); };
  q.ShowTurnCount = [&](int) {};
  TIOCmd c = StateCmd(500, 1);
  c.Ansf = false;
  ASSERT_TRUE(q.SendTurn(c, nullptr, false));
  q.Start();
  QElapsedTimer t;
  t.start();
  while (w.WriteCount() == 0 && t.elapsed() < 10000) GuiThread::WaitForEvents(5);
  q.Stop();
  ASSERT_EQ(w.WriteCount(), 1u);
  EXPECT_NE(w.threads[0], gui) << "the queue thread wrote";
  EXPECT_EQ(offThread.load(), 0);
}
