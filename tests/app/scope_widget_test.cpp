// The chart widget's picture on screen after a series of changes equals the
// picture of a chart given the final state at once: what it keeps between
// paints (its static picture, plot-only repaints) never shows anything stale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "app/ScopeWidget.h"
#include "tests/common/PumpUntil.h"

namespace {

const QColor kGray(128, 128, 128);

struct TState {
  QString Title = "GSM850";
  QColor Background = Qt::black;
  std::vector<int32_t> Y = std::vector<int32_t>(TScope::kPoints, 40);
  double Cursor = 100;
  bool CursorVisible = true;
  bool Shown = true;  // the chart's window is on screen
  QSize Size;         // of the chart and its window; none: as it began
};

void Apply(TScope& S, const TState& St) {
  std::vector<int32_t> x(TScope::kPoints);
  for (int i = 0; i < TScope::kPoints; ++i) x[i] = i - TScope::kPoints + 1;
  S.SetTitle(St.Title);
  S.SetBackground(St.Background);
  S.SetXYData(x.data(), St.Y.data(), TScope::kPoints);
  S.SetCursorY(St.Cursor);
  S.SetCursorVisible(St.CursorVisible);
}

bool Exposed(QWidget& W) {
  return PumpUntil([&] { return W.windowHandle() && W.windowHandle()->isExposed(); });
}

// What the screen shows of a shown window once its pending paints are done.
QImage OnScreen(QWidget& W) {
  QApplication::processEvents();
  QApplication::sendPostedEvents();
  return W.screen()->grabWindow(W.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage Fresh(const TState& St, QSize Size) {
  TScope s;
  s.resize(Size);
  Apply(s, St);
  return s.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

struct TSequence {
  const char* Name;
  std::vector<std::function<void(TState&)>> Steps;  // each applied, then painted
  QSize Size = QSize(320, 160);                     // of the chart
};
void PrintTo(const TSequence& c, std::ostream* os) { *os << c.Name; }

// Polls as the main window makes them: every history shifted by one new
// level (a random walk, as the simulated device's levels move), the chart
// blinking every second poll; Start is the history's first level, 0 for a
// history still filling from zeros.
TSequence Polls(const char* Name, int Count, int Start, int Lo, int Hi) {
  TSequence q{Name, {}};
  auto level = std::make_shared<int>(Start);
  auto random = std::make_shared<uint32_t>(7);
  for (int k = 0; k < Count; ++k)
    q.Steps.push_back([=](TState& s) {
      *random = *random * 1103515245u + 12345u;
      *level = std::clamp(*level + int((*random >> 16) % 41) - 20, Lo, Hi);
      std::move(s.Y.begin() + 1, s.Y.end(), s.Y.begin());
      s.Y.back() = *level;
      s.Background = (k / 2) % 2 ? kGray : QColor(Qt::black);
    });
  return q;
}

// A history full of levels that wander over the whole plot, and beyond it.
TSequence WanderingPolls() {
  TSequence q = Polls("ShiftedFullHistoryWithBlinks", 60, 90, -40, 255);
  q.Steps.insert(q.Steps.begin(), [](TState& s) {
    for (int i = 0; i < TScope::kPoints; ++i) s.Y[i] = 90 + ((i * 37) % 81) - 40;
  });
  return q;
}

// A history that starts empty: the new levels come in at the right.
TSequence FillingPolls() {
  TSequence q = Polls("HistoryFillingFromZeros", 40, 60, 0, 180);
  q.Size = QSize(900, 200);  // points some pixels apart
  q.Steps.insert(q.Steps.begin(), [](TState& s) { std::fill(s.Y.begin(), s.Y.end(), 0); });
  return q;
}

// Polls while the window is hidden, then shown again.
TSequence HiddenPolls() {
  TSequence q = Polls("PollsWhileHidden", 12, 90, 0, 180);
  q.Steps.insert(q.Steps.begin() + 4, [](TState& s) { s.Shown = false; });
  q.Steps.insert(q.Steps.begin() + 10, [](TState& s) { s.Shown = true; });
  return q;
}

// Polls while the window is hidden; the window shown again and looked at
// before the next poll.
TSequence ShownAgain() {
  TSequence q = Polls("ShownAgainBeforeTheNextPoll", 8, 90, 0, 180);
  q.Steps.insert(q.Steps.begin() + 3, [](TState& s) { s.Shown = false; });
  q.Steps.push_back([](TState& s) { s.Shown = true; });
  return q;
}

// A chart with a history resized, and looked at before the next poll.
TSequence Resized(const char* Name, QSize To) {
  TSequence q = WanderingPolls();
  q.Name = Name;
  q.Steps.resize(6);
  q.Steps.push_back([=](TState& s) { s.Size = To; });
  return q;
}

// Resized while hidden, then shown again between polls.
TSequence ResizedWhileHidden() {
  TSequence q = Polls("ResizedWhileHidden", 8, 90, 0, 180);
  q.Steps.insert(q.Steps.begin() + 3, [](TState& s) { s.Shown = false; });
  q.Steps.insert(q.Steps.begin() + 5, [](TState& s) { s.Size = QSize(410, 230); });
  q.Steps.push_back([](TState& s) { s.Shown = true; });
  return q;
}

class ScopePicture : public ::testing::TestWithParam<TSequence> {};

TEST_P(ScopePicture, EqualsTheFinalStateDrawnAtOnce) {
  // The chart fills a window, as in the main window (which hides and shows).
  QWidget window;
  window.resize(GetParam().Size);
  TScope s(&window);
  s.resize(GetParam().Size);
  TState st;
  Apply(s, st);
  window.show();
  ASSERT_TRUE(Exposed(window));
  OnScreen(window);
  for (const auto& step : GetParam().Steps) {
    step(st);
    Apply(s, st);
    const bool showing = st.Shown && !window.isVisible();
    window.setVisible(st.Shown);
    if (st.Size.isValid() && st.Size != s.size()) {
      window.resize(st.Size);
      s.resize(st.Size);
    }
    if (showing) {
      ASSERT_TRUE(Exposed(window));
    }
    if (st.Shown) OnScreen(window);
  }
  ASSERT_TRUE(st.Shown);
  const QImage shown = OnScreen(window);
  const QImage want = Fresh(st, s.size());
  ASSERT_EQ(shown.size(), want.size());
  EXPECT_TRUE(shown == want) << "the chart on screen differs from a fresh one";
}

INSTANTIATE_TEST_SUITE_P(Table, ScopePicture,
                         ::testing::Values(TSequence{"Blink",
                                                     {[](TState& s) { s.Background = kGray; },
                                                      [](TState& s) {
                                                        s.Background = Qt::black;
                                                        s.Y[299] = 150;
                                                      },
                                                      [](TState& s) {
                                                        s.Background = kGray;
                                                        s.Y[298] = 10;
                                                      }}},
                                           TSequence{"TitleChangedBetweenBlinks",
                                                     {[](TState& s) { s.Background = kGray; },
                                                      [](TState& s) { s.Background = Qt::black; },
                                                      [](TState& s) { s.Title = "DCS1800"; },
                                                      [](TState& s) { s.Background = kGray; }}},
                                           TSequence{"NewPointsAndAMovedCursor",
                                                     {[](TState& s) {
                                                        for (int i = 0; i < TScope::kPoints; ++i)
                                                          s.Y[i] = (i * 7) % 180;
                                                      },
                                                      [](TState& s) { s.Cursor = 20; },
                                                      [](TState& s) { s.CursorVisible = false; }}},
                                           WanderingPolls(), FillingPolls(), HiddenPolls(),
                                           ShownAgain(),
                                           Resized("GrownWithAHistory", QSize(500, 260)),
                                           Resized("ShrunkWithAHistory", QSize(250, 120)),
                                           ResizedWhileHidden()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
