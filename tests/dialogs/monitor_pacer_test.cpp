// The monitor's pacer on its own: which lines of a period are written at
// once, which are held for its end, and the line that says what was left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialogs/MonitorPacer.h"

namespace {

const char* KindName(TLineKind Kind) {
  switch (Kind) {
    case TLineKind::OutData:
      return "sent bytes";
    case TLineKind::InData:
      return "received bytes";
    case TLineKind::OutCmd:
      return "sent command";
    case TLineKind::InCmd:
      return "received command";
  }
  return "?";
}

// A line as the window would colour and show it: its kind, then its text.
std::string Shown(TLineKind Kind, const QString& Text) {
  return std::string(KindName(Kind)) + " | " + Text.toStdString();
}

// What the pacer hands to the window.
struct TSink {
  std::vector<std::string> Now;                   // written one by one, at once
  std::vector<std::vector<std::string>> Batches;  // written together at a period's end
  int Periods = 0;

  explicit TSink(TMonitorPacer& P) {
    P.WriteLine = [this](TLineKind Kind, const QString& Text) { Now.push_back(Shown(Kind, Text)); };
    P.WriteLines = [this](const std::vector<TMonitorLine>& Lines) {
      std::vector<std::string> b;
      for (const TMonitorLine& l : Lines) b.push_back(Shown(l.Kind, l.Text));
      Batches.push_back(b);
    };
    P.StartPeriod = [this] { ++Periods; };
  }
};

}  // namespace

// Lines of one kind offered within one period: the first ones written at
// once, then (the period loaded) some held, then the rest left out and
// stood for by one line of the same kind after the held ones.
TEST(MonitorPacer, WhatAPeriodWritesAtOnceHoldsAndLeavesOut) {
  constexpr int kDirect = TMonitorPacer::kDirectLines, kHeld = TMonitorPacer::kHeldLines;
  static_assert(kDirect == 50 && kHeld == 100);
  struct TCase {
    const char* Name;
    TLineKind Kind;
    int Lines, Chars, Units;  // offered, and the characters and units of each
    int Now, Held;
    QString LeftOut;  // the line for what was left out; empty: none
  } cases[] = {
      {"fifty lines are written at once", TLineKind::InData, kDirect, 10, 2, kDirect, 0, ""},
      {"the fifty-first line is held", TLineKind::InData, kDirect + 1, 10, 2, kDirect, 1, ""},
      {"a hundred lines held, then the received bytes left out", TLineKind::InData,
       kDirect + kHeld + 5, 10, 2, kDirect, kHeld, "<--:... не показано байт: 10"},
      {"a hundred lines held, then the sent bytes left out", TLineKind::OutData,
       kDirect + kHeld + 5, 10, 7, kDirect, kHeld, "-->:... не показано байт: 35"},
      {"a hundred lines held, then the commands left out", TLineKind::OutCmd, kDirect + kHeld + 3,
       30, 1, kDirect, kHeld, "... не показано команд: 3"},
      // 16384 characters are written at once, and as many held.
      {"byte lines up to 16K characters at once, then 16K held", TLineKind::InData, 5, 8192, 2730,
       2, 2, "<--:... не показано байт: 2730"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMonitorPacer pacer;
    TSink sink(pacer);
    int made = 0;
    std::vector<std::string> want;
    for (int i = 0; i < c.Lines; ++i) {
      const QString text = QStringLiteral("line %1").arg(i);
      pacer.Add(c.Kind, c.Chars, c.Units, [&] {
        ++made;
        return text;
      });
      if (i < c.Now + c.Held) want.push_back(Shown(c.Kind, text));
    }
    EXPECT_EQ(made, c.Now + c.Held) << "no text is made for a line left out";
    const std::vector<std::string> now(want.begin(), want.begin() + c.Now);
    EXPECT_EQ(sink.Now.size(), now.size()) << "written at once";
    if (sink.Now.size() == now.size()) EXPECT_EQ(sink.Now, now) << "in the order offered";
    EXPECT_TRUE(sink.Batches.empty()) << "held until the period ends";
    EXPECT_EQ(sink.Periods, 1);

    pacer.EndPeriod();
    EXPECT_EQ(sink.Now.size(), static_cast<size_t>(c.Now)) << "nothing more written at once";
    const std::vector<std::string> held(want.begin() + c.Now, want.end());
    const size_t written = held.size() + (c.LeftOut.isEmpty() ? 0 : 1);
    ASSERT_EQ(sink.Batches.size(), written > 0 ? 1u : 0u);
    if (written == 0) continue;
    const std::vector<std::string>& batch = sink.Batches[0];
    ASSERT_EQ(batch.size(), written) << "the held lines in one go, and the left-out line";
    EXPECT_EQ(std::vector<std::string>(batch.begin(), batch.begin() + held.size()), held);
    if (!c.LeftOut.isEmpty()) EXPECT_EQ(batch.back(), Shown(c.Kind, c.LeftOut));
  }
}
