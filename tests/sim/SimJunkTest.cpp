// The junk of the simulated device: bytes that are no frames, at a rate.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/SimJunk.h"

TEST(SimJunk, NoByteCanStartAFrameAndEveryOtherValueOccurs) {
  TSimJunk junk;
  junk.SetRate(1000000, 0);
  std::array<int, 256> seen{};
  std::vector<uint8_t> buf(65536);
  size_t total = 0;
  for (uint64_t t = 50; t <= 2000; t += 50) {
    const size_t n = junk.Take(t, buf.data(), buf.size());
    for (size_t i = 0; i < n; ++i) ++seen[buf[i]];
    total += n;
  }
  EXPECT_EQ(total, 2000000u);
  EXPECT_EQ(seen[0xC0], 0) << "0xC0 would let a reply start (C0 03) inside junk";
  for (int v = 0; v < 256; ++v) {
    if (v == 0xC0) continue;
    EXPECT_GT(seen[v], 0) << "value " << v;
  }
}

TEST(SimJunk, KeepsToItsRateAndDoesNotCatchUpAfterAGap) {
  TSimJunk junk;
  std::vector<uint8_t> buf(100000);
  EXPECT_EQ(junk.Take(1000, buf.data(), buf.size()), 0u) << "off until a rate is set";
  junk.SetRate(1000, 1000);
  EXPECT_EQ(junk.Owed(1050), 50u);
  EXPECT_EQ(junk.Take(1050, buf.data(), 20), 20u) << "no more than asked for";
  EXPECT_EQ(junk.Take(1050, buf.data(), buf.size()), 30u) << "the rest of what is due";
  EXPECT_EQ(junk.Take(1050, buf.data(), buf.size()), 0u);
  // Ten seconds nobody took any: a tenth of a second's worth, not ten seconds'.
  EXPECT_EQ(junk.Take(11050, buf.data(), buf.size()), 100u);
  EXPECT_EQ(junk.Take(11060, buf.data(), buf.size()), 10u);
  junk.SetRate(0, 11060);
  EXPECT_EQ(junk.Take(20000, buf.data(), buf.size()), 0u);
}
