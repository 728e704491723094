// The worker polling the simulated device over TCP loopback: state polls
// per second, time from a state request being queued to OnRun (median and
// 99th percentile), and process CPU time over wall time.
//
// Runs 30 s; VARNOSK_BENCH_SECONDS shortens it for a quick look.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <vector>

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
    if (Cmd.Cmd == 0x02) QueuedUs = MicrosNow();
    return Inner_.SendTurn(Cmd, std::move(Proc), RemoveDublicate);
  }
  bool SendAndWait(TIOCmd& Cmd) override { return Inner_.SendAndWait(Cmd); }

  static int64_t MicrosNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
  int64_t QueuedUs = 0;

 private:
  ILink& Inner_;
};

int RunSeconds() {
  const char* Env = std::getenv("VARNOSK_BENCH_SECONDS");
  const int S = Env ? std::atoi(Env) : 0;
  return S > 0 ? S : 30;
}

void BM_WorkerPollingOverTcp(benchmark::State& State) {
  for (auto _ : State) {
    TSimDevice Dev;
    TSimTcpServer Server(Dev);
    if (!Server.Start(0)) {
      State.SkipWithError("simulator did not start");
      return;
    }
    TSimDevice Unused;
    TSimUsbLib NoUsb(Unused, "none");
    TDeviceLink Link(NoUsb);
    TTimedLink Timed(Link);
    TWorker W(Timed);
    W.SetTarget({TTargetKind::Tcp, "127.0.0.1", false, Server.Port()});

    std::vector<double> LatencyMs;
    int Errors = 0;
    W.OnError = [&] { ++Errors; };
    W.OnRun = [&] {
      LatencyMs.push_back(static_cast<double>(TTimedLink::MicrosNow() - Timed.QueuedUs) / 1000.0);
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
    State.counters["queued_to_OnRun_p99_ms"] =
        LatencyMs[std::min(LatencyMs.size() - 1, LatencyMs.size() * 99 / 100)];
    State.counters["cpu_over_wall"] = Cpu / Wall;
    State.counters["errors"] = Errors;
  }
}
BENCHMARK(BM_WorkerPollingOverTcp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
