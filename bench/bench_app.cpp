// The main window against the simulated device with 13 channels for a
// while (VARNOSK_BENCH_SECONDS, default 30), through the in-process
// simulated USB device (way 0, as the program's "sim" target runs) and
// over TCP loopback (way 1): paint time of the window per poll, process CPU
// time over wall time, resident memory, and the time from start to the
// first drawn state. The paint percentiles come also over the paints during
// which the GUI thread never waited a millisecond or more for a CPU.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/EventLog.h"
#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/ScopeWidget.h"
#include "bench/BenchQt.h"
#include "bench/MachineNoise.h"
#include "link/DeviceLink.h"
#include "sim/SimDevice.h"
#include "sim/SimTcpServer.h"
#include "sim/SimUsbLib.h"
#include "worker/DevWorker.h"

namespace {

double StatusKb(const char* Key) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(Key)) return line.mid(int(strlen(Key))).trimmed().split(' ')[0].toDouble();
  return 0;
}

enum TWay { kUsb = 0, kTcp = 1 };

void BM_MainWindowAgainstSimulator(benchmark::State& state) {
  int seconds = qEnvironmentVariableIntValue("VARNOSK_BENCH_SECONDS");
  if (seconds <= 0) seconds = 30;
  const bool tcp = state.range(0) == kTcp;
  for (auto _ : state) {
    QTemporaryDir dir;
    Messages::ErrorHook = [](const QString&, const QString&) {};
    QElapsedTimer sinceStart;
    sinceStart.start();
    TSimDevice sim;
    TSimTcpServer server(sim);
    if (tcp && !server.Start(0)) return state.SkipWithError("simulator did not start");
    TSimUsbLib usb(sim, tcp ? "none" : "VARN41");
    auto link = std::make_unique<TDeviceLink>(usb);
    auto worker = std::make_unique<TWorker>(*link);
    if (tcp) worker->SetTarget({TTargetKind::Tcp, "127.0.0.1", false, server.Port()});
    TAppSetup setup;
    TEventLog log(setup);
    double firstDrawnMs = -1;
    std::vector<double> paintUs, unstalledUs;
    {
      TfrmVarnosk w(*worker, setup, log, dir.path() + "/Setup");
      TDisplayLogic& L = w.Logic();
      // After each poll the window has mirrored the state: paint what the
      // event loop would paint for it now, synchronously, and time it.
      auto mirror = L.OnChanged;
      L.OnChanged = [&] {
        mirror();
        if (L.ChartCount() == 0 || !L.PowerVisible) return;
        const uint64_t wait0 = RunQueueWait::ThreadNs();
        QElapsedTimer t;
        t.start();
        // The window's pending update request: the regions the poll
        // changed, painted and flushed in one go.
        QCoreApplication::sendPostedEvents(&w, QEvent::UpdateRequest);
        double us = t.nsecsElapsed() / 1e3;
        const double waitMs = double(RunQueueWait::ThreadNs() - wait0) / 1e6;
        if (firstDrawnMs < 0) {
          firstDrawnMs = sinceStart.nsecsElapsed() / 1e6;
        } else {
          paintUs.push_back(us);
          if (waitMs < RunQueueWait::kStalledMs) unstalledUs.push_back(us);
        }
      };
      w.show();
      QElapsedTimer run;
      run.start();
      double cpu0 = CpuSeconds();
      QEventLoop loop;
      QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
      loop.exec();
      double cpu = CpuSeconds() - cpu0;
      double wall = run.nsecsElapsed() / 1e9;
      std::sort(paintUs.begin(), paintUs.end());
      state.counters["polls"] = double(paintUs.size());
      state.counters["paint_window_median_us"] = paintUs.empty() ? 0 : paintUs[paintUs.size() / 2];
      state.counters["paint_window_p99_us"] =
          paintUs.empty() ? 0 : paintUs[paintUs.size() * 99 / 100];
      state.counters["paint_unstalled_median_us"] = RunQueueWait::Percentile(unstalledUs, 50);
      state.counters["paint_unstalled_p99_us"] = RunQueueWait::Percentile(unstalledUs, 99);
      state.counters["stalled_paints"] = double(paintUs.size() - unstalledUs.size());
      state.counters["cpu_over_wall"] = cpu / wall;
      state.counters["rss_kb"] = StatusKb("VmRSS:");
      state.counters["rss_peak_kb"] = StatusKb("VmHWM:");
      state.counters["first_drawn_ms"] = firstDrawnMs;
      w.Logic().OnChanged = mirror;
      worker->Stop();
      w.close();
    }
    link->Shutdown();
    server.Stop();
    worker.reset();
    link.reset();
    Messages::ErrorHook = nullptr;
  }
}
BENCHMARK(BM_MainWindowAgainstSimulator)
    ->ArgName("way")
    ->Arg(kUsb)
    ->Arg(kTcp)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The machine's own tail for the same rhythm, without the program.
void BM_MachineWakeBursts(benchmark::State& state) {
  const int seconds = qEnvironmentVariableIntValue("VARNOSK_BENCH_SECONDS");
  RunWakeBursts(state, seconds > 0 ? seconds : 30);
}
BENCHMARK(BM_MachineWakeBursts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunQtBenchmarks(argc, argv); }
