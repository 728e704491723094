// Request and reply frames against bytes written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "link/FrameFormat.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills a command whose Size is the data length. The data must fit the command's fixed data array,
// which has at least 256 places because the longest-frame test writes index 255.
TIOCmd MakeCmd(uint8_t NDev, uint8_t Cmd, Bytes Data) {
  TIOCmd c;
  c.NDev = NDev;
  c.Cmd = Cmd;
  c.Size = static_cast<int32_t>(Data.size());
  std::copy(Data.begin(), Data.end(), c.Data.begin());
  return c;
}

// One command with the exact request and reply frames it must give. Per the table, a frame is two
// start bytes (F0 0F for a request, C0 03 for a reply), then NDev, Size and Cmd, then the data.
// Next comes an XOR check byte over NDev, Size, Cmd and data, and last 0x55. For example, in
// OneDataByte the check is 1 ^ 1 ^ 0x08 ^ 0x00 = 0x08.
struct FrameCase {
  const char* name;
  TIOCmd cmd;
  Bytes request;
  Bytes reply;
};

// Lets gtest name a failing case by its name instead of dumping the command's bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameBytes : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameBytes, MatchLiteral) {
  const FrameCase& c = GetParam();
  // Room past the longest frame, filled with a marker, so a write beyond the returned length shows
  // as a changed byte at out[n].
  uint8_t out[kMaxFrame + 8];
  std::fill(std::begin(out), std::end(out), 0xEE);
  int n = BuildRequestFrame(c.cmd, out);
  EXPECT_EQ(Bytes(out, out + n), c.request);
  EXPECT_EQ(out[n], 0xEE) << "wrote past the frame";
  // The buffer is reused, and the reply is compared only up to its own length, so request bytes
  // left past it do not matter.
  n = BuildReplyFrame(c.cmd, out);
  EXPECT_EQ(Bytes(out, out + n), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameBytes,
    ::testing::Values(FrameCase{"StateRequestNoData",
                                MakeCmd(1, 0x02, {}),
                                {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55},
                                {0xC0, 0x03, 0x01, 0x00, 0x02, 0x03, 0x55}},
                      FrameCase{"OneDataByte",
                                MakeCmd(1, 0x08, {0x00}),
                                {0xF0, 0x0F, 0x01, 0x01, 0x08, 0x00, 0x08, 0x55},
                                {0xC0, 0x03, 0x01, 0x01, 0x08, 0x00, 0x08, 0x55}},
                      // Start and end values inside the data are not escaped.
                      FrameCase{"MarkerBytesInData",
                                MakeCmd(1, 0x10, {0xF0, 0x55, 0xC0}),
                                {0xF0, 0x0F, 0x01, 0x03, 0x10, 0xF0, 0x55, 0xC0, 0x77, 0x55},
                                {0xC0, 0x03, 0x01, 0x03, 0x10, 0xF0, 0x55, 0xC0, 0x77, 0x55}},
                      FrameCase{"OtherDevice",
                                MakeCmd(2, 0x02, {}),
                                {0xF0, 0x0F, 0x02, 0x00, 0x02, 0x00, 0x55},
                                {0xC0, 0x03, 0x02, 0x00, 0x02, 0x00, 0x55}}),
    [](const auto& info) { return std::string(info.param.name); });

// With 255 data bytes the frame is 2 start bytes + NDev + Size + Cmd + 255 + check + end = 262.
// The data starts at offset 5, the check sits at 260 and the end byte at 261.
TEST(FrameFormat, LongestFrameIs262Bytes) {
  TIOCmd c = MakeCmd(1, 0x07, {});
  c.Size = 255;
  // The check starts from NDev 1, Size 255 and Cmd 7, then takes in each data byte in the loop.
  uint8_t cs = 0x01 ^ 0xFF ^ 0x07;
  for (int i = 0; i < 255; ++i) {
    c.Data[i] = static_cast<uint8_t>(i * 7);
    cs ^= c.Data[i];
  }
  c.Data[255] = 0x99;  // beyond Size: must not go out
  uint8_t out[kMaxFrame];
  ASSERT_EQ(BuildRequestFrame(c, out), 262);
  EXPECT_EQ(out[3], 0xFF);
  EXPECT_EQ(out[5 + 254], static_cast<uint8_t>(254 * 7));
  EXPECT_EQ(out[260], cs);
  EXPECT_EQ(out[261], 0x55);
}

// A Size that does not fit the one length byte makes both builders return 0. The 4-byte buffer is
// smaller than the 7-byte empty frame, so the refusal must come before any byte is written.
TEST(FrameFormat, SizeOutsideOneByteIsRefused) {
  for (int32_t size : {-1, 256, 1000, INT32_MIN}) {
    TIOCmd c = MakeCmd(1, 0x02, {});
    c.Size = size;
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};  // too small for any frame: nothing may be written
    EXPECT_EQ(BuildRequestFrame(c, out), 0) << size;
    EXPECT_EQ(BuildReplyFrame(c, out), 0) << size;
    EXPECT_EQ(out[0], 0xEE) << size;
  }
}

}  // namespace
