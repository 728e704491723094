// The reply receive machine: byte streams run whole, byte by byte and split
// at every point must give the same frames.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "link/ReplyParser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Plain copy of one reported frame; the defaulted == lets EXPECT_EQ compare whole vectors of
// frames, in order.
struct Frame {
  uint8_t NDev;
  uint8_t Cmd;
  Bytes Data;
  bool operator==(const Frame&) const = default;
};

// Prints only the frame's size, not its bytes, so a failure on a 255-byte frame stays readable.
std::ostream& operator<<(std::ostream& os, const Frame& f) {
  os << "{dev " << int(f.NDev) << " cmd " << int(f.Cmd) << " size " << f.Data.size() << "}";
  return os;
}

// Feeds the chunks to a fresh parser that takes any reply; returns every
// valid frame it reported, in order.
std::vector<Frame> ParseChunks(const std::vector<Bytes>& Chunks) {
  TReplyParser p;
  TIOCmd req;
  // The second argument set to true makes the parser take a frame from any device with any
  // command, as the AnyReplyTakesOtherCommand case shows.
  p.Preload(req, true);
  // A raw length of 0 keeps the parser in frame mode; a positive length switches it to raw
  // replies, as the raw tests below show.
  p.Reset(0);
  std::vector<Frame> got;
  for (const Bytes& chunk : Chunks) {
    int pos = 0;
    const int n = static_cast<int>(chunk.size());
    while (pos < n) {
      TReplyParser::TEvent ev;
      // One Feed call may stop right after a frame, so the loop feeds the rest of the chunk again.
      // The check that at least one byte was used stops an endless loop.
      const int used = p.Feed(chunk.data() + pos, n - pos, 0, &ev);
      EXPECT_GT(used, 0);
      pos += used;
      if (ev == TReplyParser::TEvent::Frame) {
        const TIOCmd& f = p.LastFrame;
        // LastFrame's Data buffer is larger than the frame, so only its first Size bytes are
        // copied.
        got.push_back({f.NDev, f.Cmd, Bytes(f.Data.begin(), f.Data.begin() + f.Size)});
      }
    }
  }
  return got;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Layout: C0 03 start, NDev, data size, command, data, checksum, 55 end. The checksum is the XOR
// of NDev, size, command and data. For kReply08: 01^01^08^00 = 08. For kReply02Data:
// 01^02^02^AA^BB = 10.
const Bytes kReply08 = {0xC0, 0x03, 0x01, 0x01, 0x08, 0x00, 0x08, 0x55};
const Bytes kReply02 = {0xC0, 0x03, 0x01, 0x00, 0x02, 0x03, 0x55};
const Bytes kReply02Data = {0xC0, 0x03, 0x01, 0x02, 0x02, 0xAA, 0xBB, 0x10, 0x55};
const Frame kF08{1, 0x08, {0x00}};
const Frame kF02{1, 0x02, {}};
const Frame kF02Data{1, 0x02, {0xAA, 0xBB}};

// Builds the largest frame: a size byte of FF and 255 data bytes. The checksum starts from
// NDev^size^command and takes in each data byte.
Bytes Longest() {
  Bytes f = {0xC0, 0x03, 0x01, 0xFF, 0x07};
  uint8_t cs = 0x01 ^ 0xFF ^ 0x07;
  for (int i = 0; i < 255; ++i) {
    const uint8_t b = static_cast<uint8_t>(0xC0 + i);  // runs through C0 03 and 55
    f.push_back(b);
    cs ^= b;
  }
  f.push_back(cs);
  f.push_back(0x55);
  return f;
}

Frame LongestFrame() {
  Frame f{1, 0x07, {}};
  for (int i = 0; i < 255; ++i) f.Data.push_back(static_cast<uint8_t>(0xC0 + i));
  return f;
}

// One named byte stream and the frames it must yield. The name labels the generated test.
struct StreamCase {
  const char* name;
  Bytes stream;
  std::vector<Frame> frames;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ParserStreams : public ::testing::TestWithParam<StreamCase> {};

// The same stream is fed three ways: whole, one byte per chunk, and cut into two chunks at every
// point. Split points 0 and size give an empty chunk, which ParseChunks skips without calling
// Feed.
TEST_P(ParserStreams, WholeBytewiseAndSplitAgree) {
  const StreamCase& c = GetParam();
  EXPECT_EQ(ParseChunks({c.stream}), c.frames) << "whole";
  std::vector<Bytes> bytewise;
  for (uint8_t b : c.stream) bytewise.push_back({b});
  EXPECT_EQ(ParseChunks(bytewise), c.frames) << "byte by byte";
  for (size_t k = 0; k <= c.stream.size(); ++k) {
    Bytes a(c.stream.begin(), c.stream.begin() + static_cast<long>(k));
    Bytes b(c.stream.begin() + static_cast<long>(k), c.stream.end());
    EXPECT_EQ(ParseChunks({a, b}), c.frames) << "split at " << k;
  }
}

// Besides the start and end rules, these cases check three things. A C0 followed by anything but
// 03 is no start. A frame cut off at the end of the stream is never reported. An F0 0F start is
// not a reply.
INSTANTIATE_TEST_SUITE_P(
    Streams, ParserStreams,
    ::testing::Values(
        StreamCase{"OneFrame", kReply08, {kF08}},
        StreamCase{"SizeZeroChecksumFollowsCommand", kReply02, {kF02}},
        StreamCase{"GarbageBeforeStartSkipped",
                   Cat({{0x00, 0xFF, 0x55, 0x03, 0xC0, 0x00}, kReply08}),
                   {kF08}},
        StreamCase{"TwoFramesInOneChunk", Cat({kReply08, kReply02Data}), {kF08, kF02Data}},
        StreamCase{"BadChecksumDroppedNextTaken",
                   Cat({{0xC0, 0x03, 0x01, 0x01, 0x08, 0x00, 0x09, 0x55}, kReply02}),
                   {kF02}},
        StreamCase{"BadEndByteDroppedNextTaken",
                   Cat({{0xC0, 0x03, 0x01, 0x01, 0x08, 0x00, 0x08, 0x56}, kReply02}),
                   {kF02}},
        StreamCase{"SecondC0BreaksStart", {0xC0, 0xC0, 0x03, 0x01, 0x00, 0x02, 0x03, 0x55}, {}},
        StreamCase{"StartBytesInsideDataAreData",
                   {0xC0, 0x03, 0x01, 0x02, 0x05, 0xC0, 0x03, 0xC5, 0x55},
                   {{1, 0x05, {0xC0, 0x03}}}},
        // A failing checksum or end byte of C0 is consumed, not a new start.
        StreamCase{"BadChecksumC0StartsNothing",
                   {0xC0, 0x03, 0x01, 0x00, 0x02, 0xC0, 0x03, 0x01, 0x00, 0x02, 0x03, 0x55},
                   {}},
        StreamCase{"BadEndC0StartsNothing",
                   {0xC0, 0x03, 0x01, 0x00, 0x02, 0x03, 0xC0, 0x03, 0x01, 0x00, 0x02, 0x03, 0x55},
                   {}},
        StreamCase{
            "TruncatedTailIgnored", Cat({kReply08, {0xC0, 0x03, 0x01, 0x05, 0x02, 0xAA}}), {kF08}},
        StreamCase{"RequestFrameIsNoReply", {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55}, {}},
        StreamCase{"LongestFrame", Longest(), {LongestFrame()}}, StreamCase{"Empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The hand-over to the queue: which frames complete the request in flight,
// and what the completed record holds.
struct AcceptCase {
  // Shows as the generated test's name.
  const char* name;
  // Passed to Preload: true takes any reply, false only the request's own device and command.
  bool anyReply;
  Bytes stream;
  // Expected value of FNewRx after the stream. ndev and cmd are checked only when this is true.
  bool taken;
  uint8_t ndev, cmd;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class ParserAccept : public ::testing::TestWithParam<AcceptCase> {};

// The request gets distinct values in every field. This shows which fields an accepted reply
// overwrites: NDev, Cmd, Size and the first Size data bytes. The rest keep the request's values.
TEST_P(ParserAccept, OnlyTheRequestsReplyIsTaken) {
  const AcceptCase& c = GetParam();
  TIOCmd req;
  req.NDev = 1;
  req.Cmd = 0x02;
  req.Size = 3;
  req.Data[0] = 0x11;
  req.Data[1] = 0x22;
  req.Data[2] = 0x33;
  req.AStep = 7;
  req.TOut = 500;
  req.MaxRepeat = 3;
  req.Ansf = true;
  TReplyParser p;
  p.Preload(req, c.anyReply);
  p.Reset(0);
  // The time passed to FeedAll is the one an accepted reply stores in RxDoneMs.
  p.FeedAll(c.stream.data(), static_cast<int>(c.stream.size()), 1234);
  EXPECT_EQ(p.FNewRx, c.taken);
  // RXCmd starts as a copy of the request, so a refused frame leaves the request's command and
  // data in it.
  if (!c.taken) {
    EXPECT_EQ(p.RXCmd.Cmd, 0x02);
    EXPECT_EQ(p.RXCmd.Data[0], 0x11) << "a refused frame must not touch the reply record";
    return;
  }
  EXPECT_EQ(p.RxDoneMs, 1234u);
  EXPECT_EQ(p.RXCmd.NDev, c.ndev);
  EXPECT_EQ(p.RXCmd.Cmd, c.cmd);
  EXPECT_EQ(p.RXCmd.Size, 2);
  EXPECT_EQ(p.RXCmd.Data[0], 0xAA);
  EXPECT_EQ(p.RXCmd.Data[1], 0xBB);
  EXPECT_EQ(p.RXCmd.Data[2], 0x33) << "data beyond the reply's size stays the request's";
  EXPECT_EQ(p.RXCmd.AStep, 7);
  EXPECT_EQ(p.RXCmd.TOut, 500u);
  EXPECT_EQ(p.RXCmd.MaxRepeat, 3);
  EXPECT_TRUE(p.RXCmd.Ansf);
}

// C0 03 NDev 02 Cmd AA BB CS 55
Bytes Reply(uint8_t NDev, uint8_t Cmd) {
  // AA^BB is 11, so the checksum is NDev^02^Cmd^11. For example, Reply(1, 2) gives 10, the same
  // bytes as kReply02Data.
  return {0xC0, 0x03, NDev, 0x02, Cmd, 0xAA, 0xBB, static_cast<uint8_t>(NDev ^ 0x02 ^ Cmd ^ 0x11),
          0x55};
}

INSTANTIATE_TEST_SUITE_P(
    Accept, ParserAccept,
    ::testing::Values(AcceptCase{"SameDeviceAndCommand", false, Reply(1, 0x02), true, 1, 0x02},
                      AcceptCase{"OtherCommandDropped", false, Reply(1, 0x04), false, 0, 0},
                      AcceptCase{"OtherDeviceDropped", false, Reply(2, 0x02), false, 0, 0},
                      AcceptCase{"StrayThenOwnTaken", false, Cat({Reply(1, 0x04), Reply(1, 0x02)}),
                                 true, 1, 0x02},
                      // A stray frame after the reply must not undo it.
                      AcceptCase{"OwnThenStrayKeepsOwn", false,
                                 Cat({Reply(1, 0x02), Reply(1, 0x05)}), true, 1, 0x02},
                      AcceptCase{"AnyReplyTakesOtherCommand", true, Reply(1, 0x04), true, 1, 0x04}),
    [](const auto& info) { return std::string(info.param.name); });

// FeedAll returns the number of frames it reported. With any reply allowed, each frame overwrites
// RXCmd, so the second one stays.
TEST(ReplyParser, TwoRepliesInOneChunkLeaveTheSecond) {
  TReplyParser p;
  TIOCmd req;
  p.Preload(req, true);
  p.Reset(0);
  const Bytes s = Cat({kReply08, kReply02Data});
  EXPECT_EQ(p.FeedAll(s.data(), static_cast<int>(s.size()), 0), 2);
  EXPECT_TRUE(p.FNewRx);
  EXPECT_EQ(p.RXCmd.Cmd, 0x02);
  EXPECT_EQ(p.RXCmd.Size, 2);
}

// Reset(4) asks for a 4-byte raw reply. Feed then consumes the whole 14-byte chunk, so the valid
// frame after the raw bytes is lost. Data[4] is set to show that only 4 bytes are written.
TEST(ReplyParser, RawReplyTakesItsLengthAndDropsTheRestOfTheChunk) {
  TReplyParser p;
  TIOCmd req;
  req.Data[4] = 0x77;
  p.Preload(req, false);
  p.Reset(4);
  // Six raw bytes, then a whole valid frame in the same chunk: dropped.
  const Bytes s = Cat({{1, 2, 3, 4, 5, 6}, kReply08});
  TReplyParser::TEvent ev;
  EXPECT_EQ(p.Feed(s.data(), static_cast<int>(s.size()), 5, &ev), static_cast<int>(s.size()));
  EXPECT_EQ(ev, TReplyParser::TEvent::RawReply);
  EXPECT_TRUE(p.FNewRx);
  EXPECT_EQ(p.RXCmd.Size, 4);
  EXPECT_EQ(Bytes(p.RXCmd.Data.begin(), p.RXCmd.Data.begin() + 5), (Bytes{1, 2, 3, 4, 0x77}));
  // szWaitData back at 0 means the parser has returned to frame mode, which the last FeedAll
  // confirms.
  EXPECT_EQ(p.RXCmd.szWaitData, 0);
  // Back to frames afterwards.
  p.FNewRx = false;
  EXPECT_EQ(p.FeedAll(kReply08.data(), static_cast<int>(kReply08.size()), 6), 1);
}

// Raw lengths above 256 or below 0 leave szWaitData at 0. 256 is accepted, and of 300 raw bytes
// exactly 256 are taken.
TEST(ReplyParser, RawLengthBeyondDataIsNotTaken) {
  TReplyParser p;
  TIOCmd req;
  p.Preload(req, true);
  for (int32_t n : {257, 100000, -5}) {
    p.Reset(n);
    EXPECT_EQ(p.RXCmd.szWaitData, 0) << n;
  }
  p.Reset(256);
  EXPECT_EQ(p.RXCmd.szWaitData, 256);
  Bytes raw(300, 0x5A);
  p.FeedAll(raw.data(), static_cast<int>(raw.size()), 0);
  EXPECT_TRUE(p.FNewRx);
  EXPECT_EQ(p.RXCmd.Size, 256);
}

// Random streams of valid frames, frames with a broken checksum or end
// byte, and garbage that holds no C0 (so it can neither start a frame nor
// swallow one), fed in random chunks of 1..2048 bytes: exactly the valid
// frames come out. Then pure noise: nothing may crash, and every frame
// reported must appear whole in the noise.
TEST(ReplyParser, RandomStreams) {
  // A fixed seed makes failures repeatable. The loop also stops after 2 seconds or 5000 rounds,
  // whichever comes first.
  std::mt19937 rng(20261212);
  auto byte = [&] { return static_cast<uint8_t>(rng() & 0xFF); };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < until && rounds < 5000) {
    ++rounds;
    Bytes stream;
    std::vector<Frame> expected;
    const int pieces = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < pieces; ++i) {
      // Kind 0 is garbage, 1 a valid frame, 2 a frame with a broken checksum, 3 a frame with a
      // broken end byte. Only kind 1 is expected back.
      const unsigned kind = rng() % 4;
      if (kind == 0) {
        const int n = static_cast<int>(rng() % 20);
        for (int k = 0; k < n; ++k) {
          uint8_t b = byte();
          // A C0 in garbage could open a frame that swallows the next real one, so it is replaced.
          if (b == 0xC0) b = 0x3C;
          stream.push_back(b);
        }
        continue;
      }
      Frame f{byte(), byte(), {}};
      // One frame in eight has the largest size, 255, so the size byte's limit is exercised often.
      const int size = (rng() % 8 == 0) ? 255 : static_cast<int>(rng() % 40);
      uint8_t cs = f.NDev ^ static_cast<uint8_t>(size) ^ f.Cmd;
      Bytes body = {0xC0, 0x03, f.NDev, static_cast<uint8_t>(size), f.Cmd};
      for (int k = 0; k < size; ++k) {
        const uint8_t b = byte();
        f.Data.push_back(b);
        body.push_back(b);
        cs ^= b;
      }
      uint8_t end = 0x55;
      // XOR with a value from 1 to 255 always changes the checksum, so the frame is surely
      // invalid.
      if (kind == 2) cs ^= static_cast<uint8_t>(1 + rng() % 255);
      // C0 is chosen as often as 54 to exercise the rule that a failing end byte is consumed
      // rather than taken as a new start.
      if (kind == 3) end = static_cast<uint8_t>(0x54 + (rng() % 2) * 0x6C);  // 54 or C0
      body.push_back(cs);
      body.push_back(end);
      stream.insert(stream.end(), body.begin(), body.end());
      if (kind == 1) expected.push_back(f);
    }
    std::vector<Bytes> chunks;
    for (size_t pos = 0; pos < stream.size();) {
      // Chunks of 1 to 2048 bytes, with the last one cut to what remains.
      const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % 2048);
      chunks.emplace_back(stream.begin() + static_cast<long>(pos),
                          stream.begin() + static_cast<long>(pos + n));
      pos += n;
    }
    ASSERT_EQ(ParseChunks(chunks), expected) << "round " << rounds;
  }
  // At least 11 rounds must run even on a slow machine within the two seconds.
  EXPECT_GT(rounds, 10);

  for (int round = 0; round < 200; ++round) {
    Bytes noise(4096);
    for (uint8_t& b : noise) {
      const unsigned r = rng() % 16;
      // Each of C0, 03, 55 and 00 comes up with odds 1 in 16, so frame-like byte runs appear in
      // the noise far more often than in uniform bytes.
      b = r == 0 ? 0xC0 : r == 1 ? 0x03 : r == 2 ? 0x55 : r == 3 ? 0x00 : byte();
    }
    for (const Frame& f : ParseChunks({noise})) {
      // Each reported frame is encoded back into wire bytes and must occur in the noise as one
      // contiguous run. Data size is at most 255, so it fits the size byte.
      Bytes wire = {0xC0, 0x03, f.NDev, static_cast<uint8_t>(f.Data.size()), f.Cmd};
      uint8_t cs = f.NDev ^ static_cast<uint8_t>(f.Data.size()) ^ f.Cmd;
      for (uint8_t b : f.Data) {
        wire.push_back(b);
        cs ^= b;
      }
      wire.push_back(cs);
      wire.push_back(0x55);
      EXPECT_NE(std::search(noise.begin(), noise.end(), wire.begin(), wire.end()), noise.end());
    }
  }
}

}  // namespace
