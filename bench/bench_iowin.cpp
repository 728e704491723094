// The data-exchange window's traffic monitor: the cost of one line
// (append, colour, scroll, with the monitor full to its cap), and the
// program's CPU over wall time while polling 13 channels of the simulated
// device, with the window closed and with it open and all four switches on
// (VARNOSK_BENCH_SECONDS each, default 10).
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/EventLog.h"
#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/dialogs/IOWindow.h"
#include "bench/BenchQt.h"
#include "link/DeviceLink.h"
#include "sim/SimDevice.h"
#include "sim/SimUsbLib.h"
#include "worker/DevWorker.h"

namespace {

void BM_MonitorLine(benchmark::State& state) {
  TSimDevice sim;
  TSimUsbLib usb(sim);
  TDeviceLink link(usb);
  {
    TfrmIO w(link);
    w.show();
    QApplication::processEvents();
    // A typical polling reply: the state frame of 13 channels.
    TIOCmd cmd;
    cmd.NDev = 1;
    cmd.Cmd = 0x02;
    cmd.Size = 29;
    for (int i = 0; i < cmd.Size; ++i) cmd.Data[i] = static_cast<uint8_t>(i * 7);
    for (int i = 0; i < TfrmIO::kMaxLines; ++i) w.Monitor().AddInCmd(cmd);
    for (auto _ : state) w.Monitor().AddInCmd(cmd);
    state.counters["lines_kept"] = w.reLog->document()->blockCount();
    w.hide();
    link.Shutdown();
  }
}
BENCHMARK(BM_MonitorLine)->Unit(benchmark::kMicrosecond);

// Arg 0: the window closed; 1: open with every switch on.
void BM_ProgramPolling(benchmark::State& state) {
  int seconds = qEnvironmentVariableIntValue("VARNOSK_BENCH_SECONDS");
  if (seconds <= 0) seconds = 10;
  const bool open = state.range(0) != 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    Messages::ErrorHook = [](const QString&, const QString&) {};
    TSimDevice sim;
    TSimUsbLib usb(sim);
    auto link = std::make_unique<TDeviceLink>(usb);
    auto worker = std::make_unique<TWorker>(*link);
    TAppSetup setup;
    TEventLog log(setup);
    double polls = 0;
    {
      TfrmVarnosk main(*worker, setup, log, dir.path() + "/Setup");
      TfrmIO io(*link);
      main.show();
      // Until the handshake is done and polling runs.
      QElapsedTimer t;
      t.start();
      while (main.Logic().ChartCount() != 13 && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      if (open) {
        for (QCheckBox* c : {io.cbOutData, io.cbOutCmd, io.cbInData, io.cbInCmd})
          c->setChecked(true);
        io.show();
      }
      const size_t before = sim.Requests().size();
      QElapsedTimer run;
      run.start();
      const double cpu0 = CpuSeconds();
      QEventLoop loop;
      QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
      loop.exec();
      const double cpu = CpuSeconds() - cpu0;
      const double wall = run.nsecsElapsed() / 1e9;
      polls = static_cast<double>(sim.Requests().size() - before);
      state.counters["cpu_over_wall"] = cpu / wall;
      state.counters["requests"] = polls;
      state.counters["monitor_lines"] = io.reLog->document()->blockCount();
      io.hide();
      worker->Stop();
      main.close();
      link->Shutdown();
    }
    worker.reset();
    link.reset();
    Messages::ErrorHook = nullptr;
  }
}
BENCHMARK(BM_ProgramPolling)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunQtBenchmarks(argc, argv); }
