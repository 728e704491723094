// The descriptor watch behind the serial and TCP receive paths: calls come
// only when there is something to read, and the owner closing its own
// descriptor (even when the number is reused at once) never confuses it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/FdWatch.h"
#include "platform/GuiThread.h"
#include "tests/common/PumpUntil.h"

namespace {

void PumpFor(int Ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < end) GuiThread::WaitForEvents(5);
}

constexpr int kPumpMs = 3000;

struct TPipe {
  TPipe() { ok = ::pipe2(fd, O_CLOEXEC | O_NONBLOCK) == 0; }
  ~TPipe() {
    CloseRead();
    if (fd[1] >= 0) ::close(fd[1]);
  }
  void CloseRead() {
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
  void Put(uint8_t B) { ASSERT_EQ(::write(fd[1], &B, 1), 1); }
  void Drain() {
    uint8_t buf[64];
    while (::read(fd[0], buf, sizeof buf) > 0) {
    }
  }
  int fd[2] = {-1, -1};
  bool ok = false;
};

class FdWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pipe.ok);
    watch.OnReady = [this] {
      ++calls;
      if (drain) pipe.Drain();
    };
  }
  TPipe pipe;
  TFdWatch watch;
  int calls = 0;
  bool drain = true;
};

TEST_F(FdWatch, CallsOnlyWhenThereIsSomethingToRead) {
  watch.Watch(pipe.fd[0]);
  EXPECT_TRUE(watch.Enabled());
  PumpFor(100);
  EXPECT_EQ(calls, 0);
  pipe.Put(1);
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }, kPumpMs));
  PumpFor(50);
  EXPECT_EQ(calls, 1) << "drained: no further calls";
}

TEST_F(FdWatch, SwitchedOffOrRestingItDoesNotCall) {
  watch.Watch(pipe.fd[0]);
  pipe.Put(1);
  watch.SetEnabled(false);
  PumpFor(50);
  EXPECT_EQ(calls, 0);
  watch.SetEnabled(true);
  watch.Rest(60000);
  PumpFor(50);
  EXPECT_EQ(calls, 0) << "readable, but resting";
  watch.SetEnabled(false);
  watch.SetEnabled(true);  // switching on again ends the rest
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }, kPumpMs));
}

TEST_F(FdWatch, RunAgainCallsOnceWithoutNewBytes) {
  watch.Watch(pipe.fd[0]);
  watch.RunAgain(0);
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }, kPumpMs));
  PumpFor(50);
  EXPECT_EQ(calls, 1);
  // A call asked for survives a rest asked for after it, and a switched-off
  // watch makes none.
  watch.RunAgain(0);
  watch.Rest(0);
  ASSERT_TRUE(PumpUntil([&] { return calls == 2; }, kPumpMs));
  watch.RunAgain(0);
  watch.SetEnabled(false);
  PumpFor(50);
  EXPECT_EQ(calls, 2);
}

TEST_F(FdWatch, TheOwnerClosingItsDescriptorNeverRedirectsTheWatch) {
  watch.Watch(pipe.fd[0]);
  const int number = pipe.fd[0];
  pipe.CloseRead();  // as a transport closed from another thread
  TPipe other;       // most likely takes the freed number
  ASSERT_TRUE(other.ok);
  other.Put(7);
  drain = false;
  PumpFor(100);
  EXPECT_EQ(calls, 0) << "the bytes of descriptor " << number << "'s new owner are not ours";
  pipe.Put(1);  // the watched pipe itself still counts
  ASSERT_TRUE(PumpUntil([&] { return calls > 0; }, kPumpMs));
  watch.Watch(-1);
  EXPECT_FALSE(watch.Enabled());
  EXPECT_FALSE(watch.Watching());
}

TEST(GuiWaitForEvents, ReturnsWhenACallIsHandedOver) {
  TGuiInvoker invoker;
  bool ran = false;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    invoker.Invoke([&] { ran = true; });
  });
  const auto t0 = std::chrono::steady_clock::now();
  while (!ran) GuiThread::WaitForEvents(60000);
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30))
      << "woken by the hand-over, not by its time bound";
}

}  // namespace
