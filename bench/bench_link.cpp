// Link spine speed: the reply parser's throughput on a stream of state
// replies, and one full queue round (queue, write, reply, answer) with an
// in-memory transport, the queue stepped directly.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <vector>

#include "link/CommandQueue.h"
#include "link/FrameFormat.h"
#include "link/ReplyParser.h"

namespace {

// A state reply of 13 channels: 2 level bytes per channel, flags, battery.
std::vector<uint8_t> StateReply() {
  TIOCmd r;
  r.NDev = 1;
  r.Cmd = 0x02;
  r.Size = 34;
  for (int i = 0; i < r.Size; ++i) r.Data[i] = static_cast<uint8_t>(i * 37 + 5);
  uint8_t buf[kMaxFrame];
  const int n = BuildReplyFrame(r, buf);
  return {buf, buf + n};
}

void BM_ParserStateReplies(benchmark::State& state) {
  const std::vector<uint8_t> one = StateReply();
  std::vector<uint8_t> stream;
  while (stream.size() + one.size() <= 2048) stream.insert(stream.end(), one.begin(), one.end());
  TReplyParser p;
  TIOCmd req;
  req.NDev = 1;
  req.Cmd = 0x02;
  p.Preload(req, false);
  p.Reset(0);
  int64_t frames = 0;
  for (auto _ : state) {
    frames += p.FeedAll(stream.data(), static_cast<int>(stream.size()), 0);
    benchmark::DoNotOptimize(p.RXCmd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParserStateReplies);

// The transport: the device's reply is fed back as soon as the request is written.
class EchoWriter : public ILinkWriter {
 public:
  bool Connected() override { return true; }
  bool WriteFrame(const uint8_t*, int) override {
    pending = true;
    return true;
  }
  bool pending = false;
};

void BM_QueueRound(benchmark::State& state) {
  EchoWriter w;
  TFakeClock clock;
  TCommandQueue q(w, clock);
  const std::vector<uint8_t> reply = StateReply();
  int answers = 0;
  TProcAnsfer answer = [&answers](TIOCmd c) { answers += c.Result ? 1 : 0; };
  for (auto _ : state) {
    TIOCmd c;
    c.NDev = 1;
    c.Cmd = 0x02;
    c.Ansf = true;
    c.TOut = 500;
    c.MaxRepeat = 3;
    q.SendTurn(c, answer, true);
    q.ProcessTurn();  // writes
    if (w.pending) {
      w.pending = false;
      q.ParseRx(reply.data(), static_cast<int>(reply.size()));
    }
    q.ProcessTurn();  // takes the reply and answers
  }
  if (answers != state.iterations()) state.SkipWithError("a round went unanswered");
}
BENCHMARK(BM_QueueRound);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the answer hand-over needs the application's thread
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
