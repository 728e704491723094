// The charts' share of one poll, without device, link or worker: 13 charts
// laid out as the main window lays them (two per row at the designed size),
// each poll shifting every history by one new level and blinking the
// alarmed charts every second poll, then painting and flushing what
// changed. Time per poll; for instruction counts run it under callgrind
// (the iteration count is fixed, so the totals compare between builds).
//
// Args: histories full (1) or filling from zeros (0); alarmed charts (0..13).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <array>
#include <vector>

#include "app/ScopeWidget.h"
#include "bench/BenchQt.h"

namespace {

constexpr int kCharts = 13, kPerRow = 2;
constexpr int kW = 795, kH = 581, kTop = 18;

struct TRig {
  QWidget Window;
  std::vector<TScope*> Charts;
  std::array<std::array<int32_t, TScope::kPoints>, kCharts> Hs{};
  std::array<int32_t, TScope::kPoints> Hx{};
  std::array<int, kCharts> Level{};
  uint32_t Random = 12345;
  int Poll = 0;

  explicit TRig(bool Full) {
    Window.resize(kW, kH);
    Window.setAttribute(Qt::WA_OpaquePaintEvent);
    const int rows = (kCharts + kPerRow - 1) / kPerRow;
    const int h = (kH - kTop) / rows;
    for (int i = 0; i < kCharts; ++i) {
      auto* s = new TScope(&Window);
      const int row = i / kPerRow;
      const int inRow = row == rows - 1 ? kCharts - row * kPerRow : kPerRow;
      const int w = kW / inRow;
      s->setGeometry((i % kPerRow) * w, kTop + row * h, w, h);
      s->SetTitle(QStringLiteral("Канал %1").arg(i));
      s->SetCursorY(120);
      s->SetCursorVisible(true);
      Charts.push_back(s);
    }
    for (int k = 0; k < TScope::kPoints; ++k) Hx[k] = k - (TScope::kPoints - 1);
    for (int i = 0; i < kCharts; ++i) Level[i] = 40 + 10 * i;
    if (Full)
      for (int k = 0; k < TScope::kPoints; ++k) Shift();
    for (int i = 0; i < kCharts; ++i) Charts[i]->SetXYData(Hx.data(), Hs[i].data(), TScope::kPoints);
    Window.show();
    Paint();
  }

  // Moves every level as the simulated device does and shifts it in.
  void Shift() {
    for (int i = 0; i < kCharts; ++i) {
      Random = Random * 1103515245u + 12345u;
      Level[i] = std::clamp(Level[i] + int((Random >> 16) % 9) - 4, 20, 200);
      std::move(Hs[i].begin() + 1, Hs[i].end(), Hs[i].begin());
      Hs[i][TScope::kPoints - 1] = Level[i];
    }
  }

  void PollOnce(int Alarmed) {
    Shift();
    const bool gray = (Poll++ / 2) % 2 == 1;
    for (int i = 0; i < kCharts; ++i) {
      Charts[i]->SetXYData(Hx.data(), Hs[i].data(), TScope::kPoints);
      Charts[i]->SetBackground(i < Alarmed && gray ? QColor(128, 128, 128) : QColor(Qt::black));
    }
    Paint();
  }

  // What the event loop does with the window's pending update request.
  void Paint() {
    QApplication::processEvents();
  }
};

void BM_ChartsPoll(benchmark::State& state) {
  TRig rig(state.range(0) != 0);
  const int alarmed = static_cast<int>(state.range(1));
  for (auto _ : state) rig.PollOnce(alarmed);
}
BENCHMARK(BM_ChartsPoll)
    ->ArgNames({"full", "alarmed"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 4})
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunQtBenchmarks(argc, argv); }
