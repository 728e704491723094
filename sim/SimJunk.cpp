#include "sim/SimJunk.h"

#include <algorithm>

void TSimJunk::SetRate(uint32_t BytesPerSecond, uint64_t NowMs) {
  Rate_ = BytesPerSecond;
  SinceMs_ = NowMs;
  Credited_ = 0;
}

size_t TSimJunk::Owed(uint64_t NowMs) const {
  if (Rate_ == 0 || NowMs <= SinceMs_) return 0;
  const uint64_t due = (NowMs - SinceMs_) * Rate_ / 1000;
  return static_cast<size_t>(due > Credited_ ? due - Credited_ : 0);
}

size_t TSimJunk::Take(uint64_t NowMs, uint8_t* Buf, size_t Max) {
  if (Rate_ == 0) return 0;
  // Behind by more than a tenth of a second: what is older is forgotten.
  const uint64_t burst = std::max<uint64_t>(Rate_ / 10, 1);
  const uint64_t owed = Owed(NowMs);
  if (owed > burst) Credited_ += owed - burst;
  const size_t n = std::min(Owed(NowMs), Max);
  for (size_t i = 0; i < n; ++i) Buf[i] = Next();
  Credited_ += n;
  return n;
}

uint8_t TSimJunk::Next() {
  // xorshift32; 0xC0 is skipped so no frame can start.
  uint8_t b;
  do {
    State_ ^= State_ << 13;
    State_ ^= State_ >> 17;
    State_ ^= State_ << 5;
    b = static_cast<uint8_t>(State_ >> 24);
  } while (b == 0xC0);
  return b;
}
