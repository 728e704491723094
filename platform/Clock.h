#pragma once
// Millisecond time source. 64-bit and monotonic, so deadlines never wrap;
// tests step a fake clock instead of sleeping.
#include <atomic>
#include <chrono>
#include <cstdint>

class IClock {
 public:
  virtual ~IClock() = default;
  virtual uint64_t NowMs() const = 0;
};

class TSteadyClock final : public IClock {
 public:
  uint64_t NowMs() const override {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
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
