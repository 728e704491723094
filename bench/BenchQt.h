#pragma once
// Shared pieces of the benchmarks that run Qt windows offscreen.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>

// CPU seconds of the whole process (every thread).
inline double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The benchmarks' main: an application object (offscreen unless told
// otherwise), then every registered benchmark.
inline int RunQtBenchmarks(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
