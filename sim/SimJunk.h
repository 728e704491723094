#pragma once
// Bytes that are no frames, at a set rate: what a faulty device or a noisy
// line sends between its replies. 0xC0 never occurs, so no reply start
// (C0 03) can ever be read into it and a receiver waiting for a frame stays
// waiting; the bytes otherwise cover every value in a fixed pseudo-random
// order.
#include <cstddef>
#include <cstdint>

class TSimJunk {
 public:
  // Bytes per second; 0 switches junk off. The count starts at NowMs.
  void SetRate(uint32_t BytesPerSecond, uint64_t NowMs);
  uint32_t Rate() const { return Rate_; }
  // Bytes owed at NowMs (up to Max, and never more than a tenth of a
  // second's worth: a sender that fell behind does not burst to catch up).
  // Fills Buf with them and counts them as sent.
  size_t Take(uint64_t NowMs, uint8_t* Buf, size_t Max);
  // Bytes due now, without taking them.
  size_t Owed(uint64_t NowMs) const;

 private:
  uint8_t Next();

  uint32_t Rate_ = 0;
  uint64_t SinceMs_ = 0;   // when the count of owed bytes starts
  uint64_t Credited_ = 0;  // bytes counted as sent since SinceMs_
  uint32_t State_ = 0x9E3779B9u;
};
