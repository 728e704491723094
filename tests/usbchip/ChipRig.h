#pragma once
// What the model-chip tests share: a device-side peer that records what
// the host sent and sends a stream or queued bursts, a fixture that starts
// every test with a fresh chip and checks afterwards that every handle and
// context was given back, and waiting helpers (hang guards only).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/GuiThread.h"
#include "tests/usbchip/ModelChip.h"

// Byte I of a stream or of the bursts: a pattern that shows a lost,
// doubled or swapped byte.
inline uint8_t PatternByte(size_t I) { return static_cast<uint8_t>(I * 7 + I / 251); }

class TLinePeer : public IModelPeer {
 public:
  void FromHost(const uint8_t* Data, size_t Size) override {
    std::lock_guard<std::mutex> lk(Mu_);
    Got_.insert(Got_.end(), Data, Data + Size);
  }
  size_t ToHost(uint8_t* Buf, size_t Max) override {
    std::lock_guard<std::mutex> lk(Mu_);
    size_t n = 0;
    while (n < Max && !Out_.empty()) {
      Buf[n++] = Out_.front();
      Out_.pop_front();
    }
    while (n < Max && StreamLeft_ > 0) {
      Buf[n++] = PatternByte(Next_++);
      --StreamLeft_;
    }
    return n;
  }
  // Bytes that reached the device.
  std::vector<uint8_t> Got() {
    std::lock_guard<std::mutex> lk(Mu_);
    return Got_;
  }
  size_t GotSize() {
    std::lock_guard<std::mutex> lk(Mu_);
    return Got_.size();
  }
  // The device sends N more bytes of the pattern, as fast as the line goes.
  void Stream(size_t N) {
    std::lock_guard<std::mutex> lk(Mu_);
    StreamLeft_ += N;
  }
  void Queue(const std::vector<uint8_t>& Bytes) {
    std::lock_guard<std::mutex> lk(Mu_);
    Out_.insert(Out_.end(), Bytes.begin(), Bytes.end());
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lk(Mu_);
    return Out_.size() + StreamLeft_;
  }

 private:
  std::mutex Mu_;
  std::vector<uint8_t> Got_;
  std::deque<uint8_t> Out_;
  size_t StreamLeft_ = 0;
  size_t Next_ = 0;
};

using ChipClock = std::chrono::steady_clock;

// Runs the GUI loop until Done() or the hang guard.
template <typename F>
bool PumpUntil(F Done, int Ms = 20000) {
  const auto end = ChipClock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (ChipClock::now() > end) return false;
    GuiThread::WaitForEvents(2);
  }
  return true;
}

// The same without running the GUI loop.
template <typename F>
bool SleepUntil(F Done, int Ms = 20000) {
  const auto end = ChipClock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (ChipClock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class UsbChip : public ::testing::Test {
 protected:
  UsbChip() { Chip.Reset(&Peer); }
  ~UsbChip() override { Chip.SetPeer(nullptr); }
  // After the test's objects are gone: nothing left open.
  static void ExpectAllGivenBack() {
    const auto c = TModelChip::Get().Counts();
    EXPECT_EQ(c.OpenHandles, 0);
    EXPECT_EQ(c.Contexts, 0);
  }

  TModelChip& Chip = TModelChip::Get();
  TLinePeer Peer;
};
