// The worker polling the simulated device, over TCP loopback (way 0) and
// through the in-process simulated USB device (way 1): state polls per
// second, time from a state request being queued to OnRun (median and 99th
// percentile; also over the polls during which no thread of ours waited a
// millisecond or more for a CPU, and how many did), and process CPU time
// over wall time.
//
// Each way runs 30 s; VARNOSK_BENCH_SECONDS shortens it for a quick look.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bench/MachineNoise.h"
#include "link/DeviceLink.h"
#include "platform/Clock.h"
#include "sim/SimDevice.h"
#include "sim/SimTcpServer.h"
#include "sim/SimUsbLib.h"
#include "worker/DevWorker.h"

namespace {

double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

double NowSeconds() { return static_cast<double>(TSteadyClock::Instance().NowMs()) / 1000.0; }

// The program's link with the moment each state request is queued noted.
class TTimedLink : public ILink {
 public:
  explicit TTimedLink(ILink& Inner) : Inner_(Inner) {}
  bool Connect(const std::string& Target, bool Usb, int Baud, bool Log) override {
    return Inner_.Connect(Target, Usb, Baud, Log);
  }
  bool Connected() override { return Inner_.Connected(); }
  bool SendTurn(TIOCmd& Cmd, TProcAnsfer Proc, bool RemoveDublicate) override {
    if (Cmd.Cmd == 0x02) {
      QueuedWaitNs = RunQueueWait::ProcessNs();
      QueuedUs = MicrosNow();
    }
    return Inner_.SendTurn(Cmd, std::move(Proc), RemoveDublicate);
  }
  bool SendAndWait(TIOCmd& Cmd) override { return Inner_.SendAndWait(Cmd); }

  static int64_t MicrosNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
  int64_t QueuedUs = 0;
  uint64_t QueuedWaitNs = 0;  // our threads' run-queue wait so far

 private:
  ILink& Inner_;
};

int RunSeconds() {
  const char* Env = std::getenv("VARNOSK_BENCH_SECONDS");
  const int S = Env ? std::atoi(Env) : 0;
  return S > 0 ? S : 30;
}

enum TWay { kTcp = 0, kUsb = 1 };

void BM_WorkerPolling(benchmark::State& State) {
  const bool Usb = State.range(0) == kUsb;
  for (auto _ : State) {
    TSimDevice Dev;
    TSimTcpServer Server(Dev);
    if (!Usb && !Server.Start(0)) {
      State.SkipWithError("simulator did not start");
      return;
    }
    // Over TCP the USB library has no device with the serial asked for.
    TSimUsbLib UsbLib(Dev, Usb ? "VARN41" : "none");
    TDeviceLink Link(UsbLib);
    TTimedLink Timed(Link);
    TWorker W(Timed);
    if (Usb)
      W.SetTarget({TTargetKind::Sim, "VARN41", true, 19200});
    else
      W.SetTarget({TTargetKind::Tcp, "127.0.0.1", false, Server.Port()});

    std::vector<double> LatencyMs, UnstalledMs;
    int Errors = 0;
    W.OnError = [&] { ++Errors; };
    W.OnRun = [&] {
      const double Ms = static_cast<double>(TTimedLink::MicrosNow() - Timed.QueuedUs) / 1000.0;
      const double WaitMs =
          static_cast<double>(RunQueueWait::ProcessNs() - Timed.QueuedWaitNs) / 1e6;
      LatencyMs.push_back(Ms);
      if (WaitMs < RunQueueWait::kStalledMs) UnstalledMs.push_back(Ms);
      return true;
    };
    W.Start();
    // The handshake first; the measurement covers polling alone.
    QEventLoop Loop;
    QTimer Check;
    QObject::connect(&Check, &QTimer::timeout, [&] {
      if (!LatencyMs.empty()) Loop.quit();
    });
    Check.start(5);
    QTimer::singleShot(5000, &Loop, &QEventLoop::quit);
    Loop.exec();
    Check.stop();
    LatencyMs.clear();
    UnstalledMs.clear();

    const double Cpu0 = CpuSeconds(), Wall0 = NowSeconds();
    QEventLoop Measure;
    QTimer::singleShot(RunSeconds() * 1000, &Measure, &QEventLoop::quit);
    Measure.exec();
    const double Cpu = CpuSeconds() - Cpu0, Wall = NowSeconds() - Wall0;
    W.Stop();
    Link.Shutdown();
    Server.Stop();

    if (LatencyMs.empty()) {
      State.SkipWithError("no state poll answered");
      return;
    }
    std::sort(LatencyMs.begin(), LatencyMs.end());
    State.counters["polls_per_s"] = static_cast<double>(LatencyMs.size()) / Wall;
    State.counters["queued_to_OnRun_median_ms"] = LatencyMs[LatencyMs.size() / 2];
    State.counters["queued_to_OnRun_p99_ms"] = RunQueueWait::Percentile(LatencyMs, 99);
    State.counters["unstalled_median_ms"] = RunQueueWait::Percentile(UnstalledMs, 50);
    State.counters["unstalled_p99_ms"] = RunQueueWait::Percentile(UnstalledMs, 99);
    State.counters["stalled_polls"] = static_cast<double>(LatencyMs.size() - UnstalledMs.size());
    State.counters["cpu_over_wall"] = Cpu / Wall;
    State.counters["errors"] = Errors;
  }
}
BENCHMARK(BM_WorkerPolling)
    ->ArgName("way")
    ->Arg(kTcp)
    ->Arg(kUsb)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The machine's own tail for the same rhythm, without the program.
void BM_MachineWakeBursts(benchmark::State& State) { RunWakeBursts(State, RunSeconds()); }
BENCHMARK(BM_MachineWakeBursts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
