#pragma once
// Small helpers of the simulator tests: feed bytes in, take all due bytes out.
#include <cstdint>
#include <vector>

#include "sim/SimDevice.h"

using TBytes = std::vector<uint8_t>;

inline void Send(TSimDevice& Dev, const TBytes& Bytes) { Dev.Receive(Bytes.data(), Bytes.size()); }

inline TBytes TakeAll(TSimDevice& Dev) {
  TBytes out(4096);
  out.resize(Dev.TakeOutput(out.data(), out.size()));
  return out;
}

inline TBytes Exchange(TSimDevice& Dev, const TBytes& Request) {
  Send(Dev, Request);
  return TakeAll(Dev);
}
