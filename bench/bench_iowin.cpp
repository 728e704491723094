// The data-exchange window's traffic monitor: the cost of one line
// (append, colour, scroll, with the monitor full to its cap), and the
// program's CPU over wall time while polling 13 channels of the simulated
// device, with the window closed and with it open and all four switches on
// (VARNOSK_BENCH_SECONDS each, default 10); and the program under a flood
// of bytes that are no frames from the device (BM_IOFlood, below).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/EventLog.h"
#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/dialogs/IOWindow.h"
#include "bench/BenchQt.h"
#include "link/CommandQueue.h"
#include "link/DeviceLink.h"
#include "sim/SimDevice.h"
#include "sim/SimTcpServer.h"
#include "sim/SimUsbLib.h"
#include "worker/DevProtocol.h"
#include "worker/DevWorker.h"

namespace {

// The simulated device on TCP in a process of its own, so that the CPU time
// and memory of this process are the program's alone. Forked in main before
// any thread exists; it serves until its control pipe closes and takes junk
// rates (bytes a second, 4 bytes each) through it.
class TSimChild {
 public:
  bool Start() {
    int port[2], ctl[2];
    if (::pipe(port) != 0 || ::pipe(ctl) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::close(port[0]);
      ::close(ctl[1]);
      TSimDevice dev;
      TSimTcpServer server(dev);
      const uint16_t p = server.Start() ? server.Port() : 0;
      if (::write(port[1], &p, sizeof p) != sizeof p) ::_exit(1);
      uint32_t rate = 0;
      while (::read(ctl[0], &rate, sizeof rate) == sizeof rate) server.SetJunkRate(rate);
      server.Stop();
      ::_exit(0);
    }
    ::close(port[1]);
    ::close(ctl[0]);
    ctl_ = ctl[1];
    const bool ok = ::read(port[0], &port_, sizeof port_) == sizeof port_ && port_ != 0;
    ::close(port[0]);
    return ok;
  }
  uint16_t Port() const { return port_; }
  void SetJunkRate(uint32_t BytesPerSecond) {
    if (ctl_ >= 0) (void)!::write(ctl_, &BytesPerSecond, sizeof BytesPerSecond);
  }
  ~TSimChild() {
    if (ctl_ >= 0) ::close(ctl_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int ctl_ = -1;
  uint16_t port_ = 0;
};

TSimChild* gSimChild = nullptr;

// Resident set of this process, MiB.
double RssMiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1048576.0) : 0;
}

// CPU seconds of this process (user and system, every thread).
double RusageSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the GUI for Ms (sleeping while it has nothing to do), calling Each
// every 100 ms.
void RunFor(int Ms, const std::function<void()>& Each = {}) {
  QEventLoop loop;
  QTimer tick;
  if (Each) QObject::connect(&tick, &QTimer::timeout, Each);
  tick.start(100);
  QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
  loop.exec();
}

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
    // Each line in a period of its own: written at once, as in ordinary
    // traffic.
    for (int i = 0; i < TfrmIO::kMaxLines; ++i) {
      w.Monitor().AddInCmd(cmd);
      w.Monitor().Pacer.EndPeriod();
    }
    for (auto _ : state) {
      w.Monitor().AddInCmd(cmd);
      w.Monitor().Pacer.EndPeriod();
    }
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

// The program polling the simulated device over TCP with the data-exchange
// window open and all four switches on; the device sends Arg bytes a second
// of bytes that are no frames between its replies for a while
// (VARNOSK_BENCH_SECONDS, default 10; the quiet run before it as long).
// Polls are the state replies the program received.
void BM_IOFlood(benchmark::State& state) {
  int seconds = qEnvironmentVariableIntValue("VARNOSK_BENCH_SECONDS");
  if (seconds <= 0) seconds = 10;
  const auto rate = static_cast<uint32_t>(state.range(0));
  if (gSimChild == nullptr) {
    state.SkipWithError("no simulated device process");
    return;
  }
  for (auto _ : state) {
    QTemporaryDir dir;
    Messages::ErrorHook = [](const QString&, const QString&) {};
    TSimDevice unused;
    TSimUsbLib usb(unused);
    auto link = std::make_unique<TDeviceLink>(usb);
    auto worker = std::make_unique<TWorker>(*link);
    worker->SetTarget({TTargetKind::Tcp, "127.0.0.1", false, gSimChild->Port()});
    QElapsedTimer clock;
    clock.start();
    std::vector<int64_t> polls;  // ms of each state reply
    link->Queue().ProcDefCallBack = [&](TIOCmd& C) {
      if (C.Cmd == DevCmd::State) polls.push_back(clock.elapsed());
    };
    TAppSetup setup;
    TEventLog log(setup);
    {
      TfrmVarnosk main(*worker, setup, log, dir.path() + "/Setup");
      TfrmIO io(*link);
      main.show();
      while (main.Logic().ChartCount() != 13 && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      for (QCheckBox* c : {io.cbOutData, io.cbOutCmd, io.cbInData, io.cbInCmd}) c->setChecked(true);
      io.show();
      auto count = [&](int64_t From, int64_t To) {
        return std::count_if(polls.begin(), polls.end(),
                             [&](int64_t t) { return t >= From && t < To; });
      };

      // Quiet.
      RunFor(1000);
      const double cpuQ0 = RusageSeconds();
      int64_t t0 = clock.elapsed();
      RunFor(seconds * 1000);
      int64_t t1 = clock.elapsed();
      const double quiet = count(t0, t1) / ((t1 - t0) / 1000.0);
      const double cpuQuiet = (RusageSeconds() - cpuQ0) / ((t1 - t0) / 1000.0);

      // Flood.
      const double rss0 = RssMiB();
      double rssPeak = rss0;
      gSimChild->SetJunkRate(rate);
      const uint64_t rx0 = io.Monitor().RxBytes();
      const double cpu0 = RusageSeconds();
      t0 = clock.elapsed();
      RunFor(seconds * 1000, [&] { rssPeak = std::max(rssPeak, RssMiB()); });
      t1 = clock.elapsed();
      const double cpu = RusageSeconds() - cpu0;
      const double flood = count(t0, t1) / ((t1 - t0) / 1000.0);
      const double rx = static_cast<double>(io.Monitor().RxBytes() - rx0);
      gSimChild->SetJunkRate(0);

      // After: the first state reply that follows the one before it within
      // two poll intervals, i.e. polling at its pace again.
      const int64_t off = clock.elapsed();
      double back = -1;
      while (back < 0 && clock.elapsed() - off < 60000) {
        RunFor(10);
        for (size_t i = 1; i < polls.size(); ++i) {
          if (polls[i] >= off && polls[i] - polls[i - 1] <= 400) {
            back = static_cast<double>(polls[i] - off);
            break;
          }
        }
      }

      state.counters["polls_per_s_quiet"] = quiet;
      state.counters["polls_per_s_flood"] = flood;
      state.counters["poll_ratio"] = quiet > 0 ? flood / quiet : 0;
      state.counters["cpu_quiet"] = cpuQuiet;
      state.counters["cpu_flood"] = cpu / ((t1 - t0) / 1000.0);
      state.counters["rss_MiB_before"] = rss0;
      state.counters["rss_MiB_peak"] = rssPeak;
      state.counters["rx_MB_per_s"] = rx / 1e6 / ((t1 - t0) / 1000.0);
      state.counters["back_ms"] = back;
      state.counters["monitor_blocks"] = io.reLog->document()->blockCount();
      state.counters["monitor_chars"] = io.reLog->document()->characterCount();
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
BENCHMARK(BM_IOFlood)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the device process is a plain fork.
  TSimChild sim;
  if (sim.Start()) gSimChild = &sim;
  return RunQtBenchmarks(argc, argv);
}
