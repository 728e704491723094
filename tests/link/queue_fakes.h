#pragma once
// A transport and a scripted device for driving the command queue in
// tests: the writer records every write with the fake clock's time, the
// device answers each transmission after a scripted delay.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "link/CommandQueue.h"

using Bytes = std::vector<uint8_t>;

class FakeWriter : public ILinkWriter {
 public:
  explicit FakeWriter(IClock& Clock) : clock_(Clock) {}
  // OnConnected runs at the queue's connected check, which comes after the
  // preload of a transmission and before its receiver reset and write.
  bool Connected() override {
    if (OnConnected) OnConnected();
    return connected;
  }
  bool WriteFrame(const uint8_t* Buf, int Count) override {
    std::function<void(int)> hook;
    {
      std::lock_guard<std::mutex> lk(mu);
      writes.emplace_back(Buf, Buf + Count);
      times.push_back(clock_.NowMs());
      threads.push_back(std::this_thread::get_id());
      hook = OnWrite;
    }
    if (hook) hook(static_cast<int>(writes.size()) - 1);
    return writeOk;
  }
  size_t WriteCount() {
    std::lock_guard<std::mutex> lk(mu);
    return writes.size();
  }

  bool connected = true;
  bool writeOk = true;
  std::mutex mu;
  std::vector<Bytes> writes;
  std::vector<uint64_t> times;
  std::vector<std::thread::id> threads;
  std::function<void(int)> OnWrite;  // index of the write
  std::function<void()> OnConnected;

 private:
  IClock& clock_;
};

// A clock that stands still but for the timed sleeps of the thread that
// waits on it: each passes at once and in full, so the times at which that
// thread acts show how long it asked to sleep.
class TSleepsOnlyClock final : public IClock {
 public:
  explicit TSleepsOnlyClock(uint64_t Start) : now_(Start) {}
  uint64_t NowMs() const override { return now_.load(); }
  void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, uint64_t Ms) override {
    now_ += Ms;
  }

 private:
  std::atomic<uint64_t> now_;
};

// The request frame of a state poll and replies with data AA BB.
inline const Bytes kStateRequest = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
inline const Bytes kStateReply = {0xC0, 0x03, 0x01, 0x02, 0x02, 0xAA, 0xBB, 0x10, 0x55};
inline const Bytes kOtherCmdReply = {0xC0, 0x03, 0x01, 0x01, 0x04, 0x11, 0x15, 0x55};
inline const Bytes kOtherDevReply = {0xC0, 0x03, 0x02, 0x00, 0x02, 0x00, 0x55};

inline TIOCmd StateCmd(uint32_t TOut = 500, uint8_t MaxRepeat = 3) {
  TIOCmd c;
  c.NDev = 1;
  c.Cmd = 0x02;
  c.Size = 0;
  c.Ansf = true;
  c.TOut = TOut;
  c.MaxRepeat = MaxRepeat;
  c.AStep = 42;
  return c;
}

// Answer procedure that records its calls.
struct Answers {
  std::vector<TIOCmd> got;
  TProcAnsfer Proc() {
    return [this](TIOCmd c) { got.push_back(c); };
  }
};

// For the real-thread tests: a device that answers every write of a request
// from the GUI thread, as the receive paths do, after the write returned.
class ThreadDevice : public QObject {
 public:
  ThreadDevice(FakeWriter& W, TCommandQueue& Q, Bytes Reply) : q_(Q), reply_(std::move(Reply)) {
    W.OnWrite = [this](int) {
      QMetaObject::invokeMethod(
          this, [this] { q_.ParseRx(reply_.data(), static_cast<int>(reply_.size())); },
          Qt::QueuedConnection);
    };
  }

 private:
  TCommandQueue& q_;
  Bytes reply_;
};
