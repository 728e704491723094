// Queue timelines: one command, a scripted device, a fake clock stepped a
// millisecond at a time; what was written when, the result, and exactly
// one answer.
#include <gtest/gtest.h>

#include <map>

#include "tests/link/queue_fakes.h"

namespace {

// One scripted reply. The OnWrite hook in Runs matches tx against the index FakeWriter passes for
// each write; a delay of 0 parses the bytes inside WriteFrame, before the write returns (as in
// ReplyBeforeMarkedWaiting), while any other delay files them in due at the write time plus the
// delay.
struct Delivery {
  int tx;          // reply to this transmission (0 = the first)
  uint64_t delay;  // ms after the write; 0 = while the write is still running
  Bytes bytes;
};

// The fields after result have defaults, so each table entry lists values in this order only up to
// the last one it changes; LateStepKeepsTimelyReply, for instance, spells out answers through
// anyReply to reach stepMs 700.
struct TimelineCase {
  const char* name;
  TIOCmd cmd;
  std::vector<Delivery> script;
  // With StateCmd(500, 3) and a silent device this is {0, 500, 1000}: one write per time-out.
  std::vector<uint64_t> writeAt;  // ms after the command was queued, each within +5 ms
  bool result;
  // Number of answer procedure calls expected; 0 for a command with Ansf false that was written,
  // which gets no answer.
  int answers = 1;
  Bytes answerData = {};  // for a taken reply: its data
  uint8_t answerCmd = 0x02;
  bool anyReply = false;
  // ProcessTurn runs only on ticks divisible by this, while due replies are still parsed on every
  // tick.
  int stepMs = 1;
  bool connected = true;
  bool writeOk = true;
  // Parsed before SendTurn, so the frame arrives while nothing waits for it.
  Bytes before = {};  // received before the command is queued
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

// Edits a copy of the command through a capture-less lambda, which converts to this function
// pointer, so a table entry can change one field of StateCmd().
TIOCmd With(TIOCmd c, void (*edit)(TIOCmd&)) {
  edit(c);
  return c;
}

class QueueTimeline : public ::testing::TestWithParam<TimelineCase> {};

// Queues one command, then walks the fake clock a millisecond per tick for up to 5000 ms: each
// tick delivers the replies that are due, steps the queue, and stops once the queue is empty.
TEST_P(QueueTimeline, Runs) {
  const TimelineCase& c = GetParam();
  TFakeClock clock(1'000'000);
  FakeWriter w(clock);
  w.connected = c.connected;
  w.writeOk = c.writeOk;
  TCommandQueue q(w, clock);
  Answers a;
  // A multimap, because two deliveries can fall on the same millisecond; its time order lets the
  // loop below stop at the first reply not yet due.
  std::multimap<uint64_t, Bytes> due;
  w.OnWrite = [&](int tx) {
    for (const Delivery& d : c.script) {
      if (d.tx != tx) continue;
      if (d.delay == 0)
        q.ParseRx(d.bytes.data(), static_cast<int>(d.bytes.size()));
      else
        due.emplace(clock.NowMs() + d.delay, d.bytes);
    }
  };
  if (!c.before.empty()) q.ParseRx(c.before.data(), static_cast<int>(c.before.size()));

  TIOCmd cmd = c.cmd;
  // Kept before SendTurn, which takes cmd by reference and can write into it (the queue tests show
  // TOut 0 becoming 500 in the caller's record).
  const TIOCmd request = cmd;
  ASSERT_TRUE(q.SendTurn(cmd, a.Proc(), false, c.anyReply));
  // Write times and due replies are measured from this moment, after queuing.
  const uint64_t t0 = clock.NowMs();
  for (uint64_t t = 0; t < 5000; ++t) {
    clock.Set(t0 + t);
    // Due replies are parsed before this tick's step, so a reply at exactly 500 ms
    // (ReplyAtDeadlineTaken) is already in when the step at 500 looks for a time-out.
    for (auto it = due.begin(); it != due.end() && it->first <= clock.NowMs();) {
      q.ParseRx(it->second.data(), static_cast<int>(it->second.size()));
      it = due.erase(it);
    }
    // With stepMs 700 the steps fall at 0 and 700: in LateStepKeepsTimelyReply the reply parsed at
    // 20 must still be taken at 700, past the 500 ms deadline.
    if (t % static_cast<uint64_t>(c.stepMs) == 0) q.ProcessTurn();
    if (q.Count() == 0) break;
  }
  EXPECT_EQ(q.Count(), 0) << "the command never completed";

  // ASSERT stops here, so the loop below never indexes past writeAt.
  ASSERT_EQ(w.times.size(), c.writeAt.size());
  for (size_t i = 0; i < w.times.size(); ++i) {
    EXPECT_GE(w.times[i] - t0, c.writeAt[i]) << "write " << i;
    EXPECT_LE(w.times[i] - t0, c.writeAt[i] + 5) << "write " << i;
    // Only an unedited state poll has a known frame to compare with.
    if (request.Size == 0 && request.Cmd == 0x02) {
      EXPECT_EQ(w.writes[i], kStateRequest);
    }
  }
  ASSERT_EQ(static_cast<int>(a.got.size()), c.answers);
  if (c.answers == 0) return;
  const TIOCmd& ans = a.got[0];
  EXPECT_EQ(ans.Result, c.result);
  // The request's own fields come back whatever happened.
  EXPECT_EQ(ans.AStep, request.AStep);
  // A request with TOut 0 gets 500 back, as TOutZeroMeans500 also shows by its write at 500.
  EXPECT_EQ(ans.TOut, request.TOut == 0 ? 500u : request.TOut);
  EXPECT_EQ(ans.MaxRepeat, request.MaxRepeat);
  EXPECT_EQ(ans.Ansf, request.Ansf);
  EXPECT_EQ(ans.Block, 0);
  // A taken reply supplies device, code and data: kStateReply gives Size 2 and the bytes AA BB,
  // while AnyReplyTakesOtherCommand expects code 0x04 with the single byte 0x11.
  if (c.result) {
    EXPECT_EQ(ans.NDev, 1);
    EXPECT_EQ(ans.Cmd, c.answerCmd);
    ASSERT_EQ(ans.Size, static_cast<int32_t>(c.answerData.size()));
    EXPECT_EQ(Bytes(ans.Data.begin(), ans.Data.begin() + ans.Size), c.answerData);
  } else {
    EXPECT_EQ(ans.Cmd, request.Cmd);
    EXPECT_EQ(ans.Size, request.Size);
  }
}

const Bytes kAB = {0xAA, 0xBB};

// Entries are positional per TimelineCase. MaxRepeat 0 and 1 both mean one transmission; a refused
// size or raw length, or a transport that is not connected, gives no write yet still exactly one
// failed answer.
INSTANTIATE_TEST_SUITE_P(
    Timelines, QueueTimeline,
    ::testing::Values(
        TimelineCase{"ReplyInTime", StateCmd(), {{0, 20, kStateReply}}, {0}, true, 1, kAB},
        TimelineCase{"NoReplyThreeTransmissions", StateCmd(500, 3), {}, {0, 500, 1000}, false},
        TimelineCase{"MaxRepeatZeroIsOneTransmission", StateCmd(500, 0), {}, {0}, false},
        TimelineCase{"MaxRepeatOneIsOneTransmission", StateCmd(500, 1), {}, {0}, false},
        TimelineCase{"TOutZeroMeans500", StateCmd(0, 2), {}, {0, 500}, false},
        TimelineCase{"SecondTransmissionAnswered",
                     StateCmd(500, 3),
                     {{1, 30, kStateReply}},
                     {0, 500},
                     true,
                     1,
                     kAB},
        TimelineCase{
            "ReplyAtDeadlineTaken", StateCmd(500, 1), {{0, 500, kStateReply}}, {0}, true, 1, kAB},
        TimelineCase{"ReplyAfterDeadlineNotTaken",
                     StateCmd(500, 2),
                     {{0, 501, kStateReply}},
                     {0, 500},
                     false},
        // The queue step came long after the reply: the reply was in time.
        TimelineCase{"LateStepKeepsTimelyReply",
                     StateCmd(500, 3),
                     {{0, 20, kStateReply}},
                     {0},
                     true,
                     1,
                     kAB,
                     0x02,
                     false,
                     700},
        TimelineCase{
            "OtherCommandsReplyIgnored", StateCmd(500, 1), {{0, 20, kOtherCmdReply}}, {0}, false},
        TimelineCase{
            "OtherDevicesReplyIgnored", StateCmd(500, 1), {{0, 20, kOtherDevReply}}, {0}, false},
        TimelineCase{"StrayThenOwnReply",
                     StateCmd(500, 1),
                     {{0, 10, kOtherCmdReply}, {0, 30, kStateReply}},
                     {0},
                     true,
                     1,
                     kAB},
        TimelineCase{"AnyReplyTakesOtherCommand",
                     StateCmd(500, 1),
                     {{0, 20, kOtherCmdReply}},
                     {0},
                     true,
                     1,
                     {0x11},
                     0x04,
                     true},
        TimelineCase{
            "ReplyBeforeMarkedWaiting", StateCmd(500, 1), {{0, 0, kStateReply}}, {0}, true, 1, kAB},
        // A reply that came while nothing waited is never delivered.
        TimelineCase{"EarlierStrayFrameNotDelivered",
                     StateCmd(500, 1),
                     {},
                     {0},
                     false,
                     1,
                     {},
                     0x02,
                     false,
                     1,
                     true,
                     true,
                     kStateReply},
        TimelineCase{"NotConnectedAnsweredAtOnce",
                     StateCmd(500, 3),
                     {},
                     {},
                     false,
                     1,
                     {},
                     0x02,
                     false,
                     1,
                     false},
        TimelineCase{"WriteFailureNotRepeated",
                     StateCmd(500, 3),
                     {},
                     {0},
                     false,
                     1,
                     {},
                     0x02,
                     false,
                     1,
                     true,
                     false},
        TimelineCase{"NoAnswerExpectedWrittenOnce",
                     With(StateCmd(), [](TIOCmd& c) { c.Ansf = false; }),
                     {},
                     {0},
                     true,
                     0},
        TimelineCase{"NoAnswerExpectedButNotWritten",
                     With(StateCmd(), [](TIOCmd& c) { c.Ansf = false; }),
                     {},
                     {},
                     false,
                     1,
                     {},
                     0x02,
                     false,
                     1,
                     false},
        TimelineCase{"SizeAbove255Refused",
                     With(StateCmd(), [](TIOCmd& c) { c.Size = 256; }),
                     {},
                     {},
                     false},
        TimelineCase{
            "NegativeSizeRefused", With(StateCmd(), [](TIOCmd& c) { c.Size = -1; }), {}, {}, false},
        TimelineCase{"RawLengthAbove256Refused",
                     With(StateCmd(), [](TIOCmd& c) { c.szWaitData = 257; }),
                     {},
                     {},
                     false},
        TimelineCase{"NegativeRawLengthRefused",
                     With(StateCmd(), [](TIOCmd& c) { c.szWaitData = -1; }),
                     {},
                     {},
                     false},
        TimelineCase{"RawReplyOfFourBytes",
                     With(StateCmd(500, 1), [](TIOCmd& c) { c.szWaitData = 4; }),
                     {{0, 10, {1, 2, 3, 4, 5, 6}}},
                     {0},
                     true,
                     1,
                     {1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
