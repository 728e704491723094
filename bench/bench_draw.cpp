// What the program costs while it polls: the main window on a virtual X
// display (an Xvfb of its own) against the simulated device with 13
// channels over TCP, the device in a separate process (varnosk-sim), so that
// neither its cost nor the X server's counts as ours. Three cases in one
// run, taken in turns so that a change of the machine's load hits them
// alike: the window hidden (the floor), the main window shown, and the main
// window with the data-exchange window shown. The histories are full (filled
// once the charts exist), as after the first minute.
//
// Per case: process CPU time (getrusage, every thread) over wall time in %
// of one core, the X server's CPU in % of a core, and wake-ups per second
// (voluntary context switches) of the GUI thread, the queue thread and all
// threads together. Reported as medians over the rounds.
//
// VARNOSK_BENCH_SECONDS: measured seconds per case and round (default 15);
// VARNOSK_BENCH_ROUNDS: rounds (default 3); VARNOSK_BENCH_CASE: that case
// alone; VARNOSK_BENCH_EMPTY: histories not filled first.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/EventLog.h"
#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/dialogs/IOWindow.h"
#include "bench/MachineNoise.h"
#include "tests/common/ChildProcess.h"
#include "link/DeviceLink.h"
#include "sim/SimDevice.h"
#include "sim/SimUsbLib.h"
#include "worker/DevWorker.h"

namespace {

// ---- measuring ----

double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// CPU seconds of another process (utime + stime of /proc/PID/stat).
double OtherCpuSeconds(pid_t Pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(Pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray s = f.readAll();
  const int close = s.lastIndexOf(')');
  const QList<QByteArray> fields = s.mid(close + 2).split(' ');
  // Fields 14 and 15 of the whole line; the list starts at field 3.
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// Voluntary context switches (the times a thread went to sleep, so its
// wake-ups) of every thread of this process, by thread id.
struct TThreadSwitches {
  struct TThread {
    std::string Name;
    long Switches = 0;
  };
  std::map<std::string, TThread> ByTid;
};

long StatusField(const std::string& Path, const char* Key) {
  FILE* f = std::fopen(Path.c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long v = 0;
  const size_t n = std::strlen(Key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, Key, n) == 0) v = std::atol(line + n);
  std::fclose(f);
  return v;
}

TThreadSwitches Switches() {
  TThreadSwitches t;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return t;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    TThreadSwitches::TThread& th = t.ByTid[e->d_name];
    th.Switches = StatusField(dir + "/status", "voluntary_ctxt_switches:");
    QFile c(QString::fromStdString(dir + "/comm"));
    if (c.open(QIODevice::ReadOnly)) th.Name = c.readAll().trimmed().toStdString();
  }
  ::closedir(d);
  return t;
}

struct TSample {
  double CpuPct = 0, XPct = 0, GuiWakes = 0, QueueWakes = 0, AllWakes = 0;
  std::map<std::string, double> ByName;  // wake-ups per second per thread name
};

void RunFor(int Ms) {
  QEventLoop loop;
  QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TSample Measure(int Seconds, pid_t XServer) {
  const TThreadSwitches s0 = Switches();
  const double x0 = OtherCpuSeconds(XServer);
  const double c0 = ProcessCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  RunFor(Seconds * 1000);
  const double secs = wall.nsecsElapsed() / 1e9;
  const double c1 = ProcessCpuSeconds();
  const double x1 = OtherCpuSeconds(XServer);
  const TThreadSwitches s1 = Switches();
  TSample r;
  r.CpuPct = 100 * (c1 - c0) / secs;
  r.XPct = 100 * (x1 - x0) / secs;
  // Threads that ended meanwhile are missed; new ones count from zero.
  const std::string gui = std::to_string(::getpid());
  for (const auto& [tid, th] : s1.ByTid) {
    auto before = s0.ByTid.find(tid);
    const double n =
        double(th.Switches - (before == s0.ByTid.end() ? 0 : before->second.Switches)) / secs;
    r.ByName[th.Name] += n;
    r.AllWakes += n;
    if (tid == gui) r.GuiWakes = n;
    if (th.Name == "varnosk-queue") r.QueueWakes += n;
  }
  return r;
}

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// Paint events of each top-level window's widgets.
class TPaintCounter : public QObject {
 public:
  std::map<const QWidget*, long> ByWindow;
  bool eventFilter(QObject* O, QEvent* E) override {
    if (E->type() == QEvent::Paint && O->isWidgetType())
      ++ByWindow[static_cast<QWidget*>(O)->window()];
    return false;
  }
};

// ---- the program's pieces ----

pid_t gXServer = -1;

// Fills every chart's history with a bounded random walk, as the
// simulator's levels move (20..200 in steps of at most 4).
void FillHistories(TDisplayLogic& L) {
  uint32_t r = 12345;
  for (int i = 0; i < L.ChartCount(); ++i) {
    int v = 40 + 10 * i;
    for (int k = 0; k < 300; ++k) {
      r = r * 1103515245u + 12345u;
      v = std::clamp(v + int((r >> 16) % 9) - 4, 20, 200);
      L.Hs[i][k] = v;
    }
  }
  ++L.DataVersion;
}

void BM_DrawCost(benchmark::State& state) {
  int seconds = qEnvironmentVariableIntValue("VARNOSK_BENCH_SECONDS");
  if (seconds <= 0) seconds = 15;
  int rounds = qEnvironmentVariableIntValue("VARNOSK_BENCH_ROUNDS");
  if (rounds <= 0) rounds = 3;
  for (auto _ : state) {
    TChild sim;
    if (!Spawn({VARNOSK_SIM, "--tcp", "0"}, 1, sim))
      return state.SkipWithError("varnosk-sim did not start");
    const std::string where = ReadLine(sim.Out);  // "TCP 127.0.0.1:PORT"
    const size_t colon = where.rfind(':');
    if (where.rfind("TCP ", 0) != 0 || colon == std::string::npos)
      return state.SkipWithError("varnosk-sim said no port");
    const int port = std::atoi(where.c_str() + colon + 1);

    QTemporaryDir dir;
    Messages::ErrorHook = [](const QString&, const QString&) {};
    TSimDevice unused;  // the USB backend is not used: the target is TCP
    TSimUsbLib usb(unused, "none");
    auto link = std::make_unique<TDeviceLink>(usb);
    auto worker = std::make_unique<TWorker>(*link);
    worker->SetTarget({TTargetKind::Tcp, "127.0.0.1", false, port});
    TAppSetup setup;
    TEventLog log(setup);
    std::vector<double> cpu[3], xs[3], gw[3], qw[3], aw[3];
    {
      TfrmVarnosk w(*worker, setup, log, dir.path() + "/Setup");
      TfrmIO frmIO(*link);
      TPaintCounter paints;
      qApp->installEventFilter(&paints);
      w.show();
      // The charts exist and a poll has been drawn: fill the histories.
      QElapsedTimer t;
      t.start();
      while ((w.Logic().ChartCount() < 13 || !w.Logic().PowerVisible) && t.elapsed() < 20000)
        RunFor(50);
      if (w.Logic().ChartCount() < 13) return state.SkipWithError("no 13 charts from the sim");
      // VARNOSK_BENCH_EMPTY: as in the first minute, the histories still filling.
      if (qEnvironmentVariableIsEmpty("VARNOSK_BENCH_EMPTY")) FillHistories(w.Logic());
      // One case alone (for a profiler): VARNOSK_BENCH_CASE 0, 1 or 2.
      const QByteArray only = qgetenv("VARNOSK_BENCH_CASE");
      for (int r = 0; r < rounds; ++r) {
        for (int c = 0; c < 3; ++c) {
          if (!only.isEmpty() && only.toInt() != c) continue;
          if (c == 0) {
            frmIO.hide();
            w.hide();
          } else {
            w.show();
            frmIO.setVisible(c == 2);
          }
          RunFor(2000);  // settle: exposure, first full paints
          const long mainPaints = paints.ByWindow[&w], ioPaints = paints.ByWindow[&frmIO];
          const TSample s = Measure(seconds, gXServer);
          std::fprintf(stderr, "round %d case %d paints/s: main %.1f, data exchange %.1f\n", r, c,
                       double(paints.ByWindow[&w] - mainPaints) / seconds,
                       double(paints.ByWindow[&frmIO] - ioPaints) / seconds);
          cpu[c].push_back(s.CpuPct);
          xs[c].push_back(s.XPct);
          gw[c].push_back(s.GuiWakes);
          qw[c].push_back(s.QueueWakes);
          aw[c].push_back(s.AllWakes);
          std::fprintf(stderr, "round %d case %d wake-ups/s:", r, c);
          for (const auto& [name, v] : s.ByName) std::fprintf(stderr, " %s=%.1f", name.c_str(), v);
          std::fprintf(stderr, "\n");
        }
      }
      const char* names[3] = {"hidden", "shown", "io"};
      for (int c = 0; c < 3; ++c) {
        const std::string n = names[c];
        state.counters[n + "_cpu_pct"] = Median(cpu[c]);
        state.counters[n + "_x_pct"] = Median(xs[c]);
        state.counters[n + "_gui_wakes"] = Median(gw[c]);
        state.counters[n + "_queue_wakes"] = Median(qw[c]);
        state.counters[n + "_all_wakes"] = Median(aw[c]);
        std::fprintf(stderr, "%-6s cpu %%:", names[c]);
        for (double v : cpu[c]) std::fprintf(stderr, " %.2f", v);
        std::fprintf(stderr, "   X %%:");
        for (double v : xs[c]) std::fprintf(stderr, " %.2f", v);
        std::fprintf(stderr, "\n");
      }
      state.counters["polls_per_s"] = 5;  // for reading wakes per poll
      qApp->removeEventFilter(&paints);
      frmIO.hide();
      worker->Stop();
      w.close();
      link->Shutdown();
    }
    worker.reset();
    link.reset();
    Messages::ErrorHook = nullptr;
  }
}
BENCHMARK(BM_DrawCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// Starts a virtual X display of our own and runs the benchmarks on it.
int main(int argc, char** argv) {
  TChild xvfb;
  const std::string display = StartVirtualDisplay(xvfb);
  if (display.empty()) {
    std::fprintf(stderr, "Xvfb did not start (scripts/setup.sh installs it)\n");
    return 1;
  }
  gXServer = xvfb.Pid;
  qputenv("DISPLAY", QByteArray::fromStdString(display));
  qputenv("QT_QPA_PLATFORM", "xcb");
  int rc = 0;
  {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  return rc;
}
