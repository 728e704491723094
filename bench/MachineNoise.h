#pragma once
// Telling the machine's delays from the program's in the benchmarks.
//
// RunQueueWait: time that threads of this process spent ready to run but
// waiting for a CPU, from the kernel's scheduler statistics
// (/proc/.../schedstat, second field, ns). A slow sample during which our
// threads waited for a CPU for milliseconds is other processes' doing; the
// benchmarks report their percentiles with and without such samples.
//
// WakeBurstsMs: a fixed burst of arithmetic after each sleep, the pattern of
// one poll (sleep 200 ms, then about a millisecond of work), with none of
// the program's code. Its tail is what the machine adds to any program that
// sleeps between polls (on a virtual machine an idle virtual CPU may have to
// be scheduled again by the host first).
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace RunQueueWait {

inline uint64_t ReadWaitNs(const std::string& Path) {
  FILE* f = std::fopen(Path.c_str(), "r");
  if (f == nullptr) return 0;
  unsigned long long run = 0, wait = 0;
  const int n = std::fscanf(f, "%llu %llu", &run, &wait);
  std::fclose(f);
  return n == 2 ? wait : 0;
}

// Every thread of the process, summed.
inline uint64_t ProcessNs() {
  uint64_t sum = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    sum += ReadWaitNs(std::string("/proc/self/task/") + e->d_name + "/schedstat");
  }
  ::closedir(d);
  return sum;
}

// The calling thread alone.
inline uint64_t ThreadNs() { return ReadWaitNs("/proc/thread-self/schedstat"); }

// A sample counts as stalled when our threads waited this long for a CPU.
constexpr double kStalledMs = 1.0;

inline double Percentile(std::vector<double> V, int P) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, V.size() * static_cast<size_t>(P) / 100)];
}

}  // namespace RunQueueWait

// Samples bursts of about BurstMs of work (calibrated on a busy core), each
// after SleepMs of sleep; returns each burst's wall time in ms.
inline std::vector<double> WakeBurstsMs(int Samples, int SleepMs = 200, double BurstMs = 1.0) {
  using Clock = std::chrono::steady_clock;
  volatile uint64_t sink = 0;
  auto work = [&](uint64_t n) {
    uint64_t x = 88172645463325252ull;
    for (uint64_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    sink = sink + x;
  };
  // Calibrate: the step count of one burst on a core that is already busy.
  uint64_t steps = 1 << 16;
  for (;;) {
    const auto t0 = Clock::now();
    work(steps);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (ms >= BurstMs / 4) {
      steps = static_cast<uint64_t>(static_cast<double>(steps) * BurstMs / ms);
      break;
    }
    steps *= 2;
  }
  std::vector<double> out;
  for (int i = 0; i < Samples; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(SleepMs));
    const auto t0 = Clock::now();
    work(steps);
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return out;
}

// The benchmark body of the control: Seconds of polls' worth of bursts,
// reported as machine_burst_median_ms and machine_burst_p99_ms.
inline void RunWakeBursts(benchmark::State& State, int Seconds) {
  for (auto _ : State) {
    const std::vector<double> ms = WakeBurstsMs(Seconds * 5);
    State.counters["machine_burst_median_ms"] = RunQueueWait::Percentile(ms, 50);
    State.counters["machine_burst_p99_ms"] = RunQueueWait::Percentile(ms, 99);
  }
}
