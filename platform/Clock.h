#pragma once
// Millisecond time source. 64-bit and monotonic, so deadlines never wrap;
// tests step a fake clock instead of sleeping.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class IClock {
 public:
  virtual ~IClock() = default;
  virtual uint64_t NowMs() const = 0;
  // Sleeps on Cv (Lk released meanwhile) until it is notified or Ms of this
  // clock have passed; it may end earlier, so the caller reads the time
  // again. A clock that does not follow real time cannot say when Ms of it
  // will have passed: it looks again after a short real while.
  virtual void WaitFor(std::condition_variable& Cv, std::unique_lock<std::mutex>& Lk, uint64_t Ms) {
    Cv.wait_for(Lk, std::chrono::milliseconds(std::min<uint64_t>(Ms, kLookAgainMs)));
  }

 protected:
  static constexpr uint64_t kLookAgainMs = 50;
};

class TSteadyClock final : public IClock {
 public:
  uint64_t NowMs() const override {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void WaitFor(std::condition_variable& Cv, std::unique_lock<std::mutex>& Lk,
               uint64_t Ms) override {
    Cv.wait_for(Lk, std::chrono::milliseconds(Ms));
  }
  static TSteadyClock& Instance() {
    static TSteadyClock clock;
    return clock;
  }
};

class TFakeClock final : public IClock {
 public:
  explicit TFakeClock(uint64_t start = 1000) : now_(start) {}
  uint64_t NowMs() const override { return now_.load(); }
  void Advance(uint64_t ms) { now_ += ms; }
  void Set(uint64_t ms) { now_ = ms; }

 private:
  std::atomic<uint64_t> now_;
};
