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
  int CountsShown = 0;  // held-back counts shown at a period's end

  explicit TSink(TMonitorPacer& P) {
    P.WriteLine = [this](TLineKind Kind, const QString& Text) { Now.push_back(Shown(Kind, Text)); };
    P.WriteLines = [this](const std::vector<TMonitorLine>& Lines) {
      std::vector<std::string> b;
      for (const TMonitorLine& l : Lines) b.push_back(Shown(l.Kind, l.Text));
      Batches.push_back(b);
    };
    P.StartPeriod = [this] { ++Periods; };
    P.ShowCount = [this] { ++CountsShown; };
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
    if (sink.Now.size() == now.size()) {
      EXPECT_EQ(sink.Now, now) << "in the order offered";
    }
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
    if (!c.LeftOut.isEmpty()) {
      EXPECT_EQ(batch.back(), Shown(c.Kind, c.LeftOut));
    }
  }
}

// A heavy period leaves the next one loaded from its start: whatever it is
// offered is held (none written at once, its count held back) up to what a
// period holds, and written at its end. Only a period that stays within
// what is written at once ends the flood.
TEST(MonitorPacer, ThePeriodAfterAHeavyOneHoldsItsLinesFromItsStart) {
  constexpr int kDirect = TMonitorPacer::kDirectLines, kHeld = TMonitorPacer::kHeldLines;
  constexpr int kCounts = TMonitorPacer::kDirectCounts;
  struct TCase {
    const char* Name;
    int HeavyLines, HeavyCounts;  // what made the first period heavy
    int NextLines;                // offered in the next period
    int NextHeld;
    QString LeftOut;  // the next period's line for what it left out; empty: none
    bool StillLoaded;
  } cases[] = {
      {"a few lines after a flood of lines", kDirect + 1, 0, 10, 10, "", false},
      {"a few lines after a flood of counts", 0, kCounts + 1, 10, 10, "", false},
      {"no line after a flood", kDirect + 1, 0, 0, 0, "", false},
      {"as many lines as are written at once", kDirect + 10, 0, kDirect, kDirect, "", false},
      {"the flood goes on", kDirect + 10, 0, kDirect + 1, kDirect + 1, "", true},
      {"the flood goes on past what a period holds", kDirect + 10, 0, kHeld + 4, kHeld,
       "<--:... не показано байт: 8", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMonitorPacer pacer;
    TSink sink(pacer);
    for (int i = 0; i < c.HeavyLines; ++i)
      pacer.Add(TLineKind::InData, 10, 2, [] { return QStringLiteral("flood"); });
    for (int i = 0; i < c.HeavyCounts; ++i) pacer.CountNow();
    pacer.EndPeriod();
    EXPECT_TRUE(pacer.Loaded());
    EXPECT_EQ(sink.Periods, 2) << "the next period starts at once, before any line comes";
    const size_t nowBefore = sink.Now.size(), batchesBefore = sink.Batches.size();
    const int shownBefore = sink.CountsShown;

    std::vector<std::string> want;
    for (int i = 0; i < c.NextLines; ++i) {
      const QString text = QStringLiteral("next %1").arg(i);
      pacer.Add(TLineKind::InData, 10, 2, [&] { return text; });
      if (i < c.NextHeld) want.push_back(Shown(TLineKind::InData, text));
    }
    EXPECT_FALSE(pacer.CountNow()) << "the count waits for the period's end";
    EXPECT_EQ(sink.Now.size(), nowBefore) << "nothing written at once";
    EXPECT_EQ(sink.Batches.size(), batchesBefore);

    pacer.EndPeriod();
    EXPECT_EQ(sink.CountsShown, shownBefore + 1);
    if (!c.LeftOut.isEmpty()) want.push_back(Shown(TLineKind::InData, c.LeftOut));
    if (want.empty()) {
      EXPECT_EQ(sink.Batches.size(), batchesBefore);
    } else {
      ASSERT_EQ(sink.Batches.size(), batchesBefore + 1);
      EXPECT_EQ(sink.Batches.back(), want) << "the held lines in one go";
    }
    EXPECT_EQ(pacer.Loaded(), c.StillLoaded);
    EXPECT_EQ(sink.Periods, c.StillLoaded ? 3 : 2);

    // The period after: held while the flood goes on, else at once.
    pacer.Add(TLineKind::InData, 10, 2, [] { return QStringLiteral("after"); });
    EXPECT_EQ(sink.Now.size(), nowBefore + (c.StillLoaded ? 0 : 1));
  }
}

// A flood of every kind: each kind that had lines left out gets a line of
// its own, of its kind, with its own count, standing where that kind's
// first left-out line would have stood, though other kinds' lines are
// still held after it.
TEST(MonitorPacer, EachKindLeftOutHasItsOwnLineAndCount) {
  constexpr int kDirect = TMonitorPacer::kDirectLines, kHeld = TMonitorPacer::kHeldLines;
  TMonitorPacer pacer;
  TSink sink(pacer);
  std::vector<std::string> want;  // the batch at the period's end
  auto offer = [&](TLineKind Kind, int Chars, int Units, bool Held) {
    const QString text = QStringLiteral("line %1").arg(sink.Now.size() + want.size());
    pacer.Add(Kind, Chars, Units, [&] { return text; });
    if (Held) want.push_back(Shown(Kind, text));
  };
  for (int i = 0; i < kDirect; ++i) offer(TLineKind::InCmd, 27, 1, false);  // written at once
  ASSERT_EQ(sink.Now.size(), static_cast<size_t>(kDirect));
  offer(TLineKind::InCmd, 27, 1, true);
  // Two byte lines fill what a period holds of them; the third is left out
  // while command lines are still held.
  offer(TLineKind::InData, 8192, 2729, true);
  offer(TLineKind::InData, 8192, 2729, true);
  offer(TLineKind::InData, 8192, 2729, false);
  want.push_back(Shown(TLineKind::InData, "<--:... не показано байт: 2731"));
  for (int i = 3; i < kHeld; ++i) offer(TLineKind::OutCmd, 27, 1, true);
  // Now every kind is left out, in turn, each kind a different number of times.
  const struct {
    TLineKind Kind;
    int Chars, Units, Times;
  } kinds[] = {{TLineKind::OutData, 25, 7, 3},
               {TLineKind::InCmd, 27, 1, 5},
               {TLineKind::InData, 10, 2, 1},
               {TLineKind::OutCmd, 30, 1, 2}};
  for (int round = 0; round < 5; ++round) {
    for (const auto& k : kinds) {
      if (round < k.Times) offer(k.Kind, k.Chars, k.Units, false);
    }
  }
  want.push_back(Shown(TLineKind::OutData, "-->:... не показано байт: 21"));
  want.push_back(Shown(TLineKind::InCmd, "... не показано команд: 5"));
  want.push_back(Shown(TLineKind::OutCmd, "... не показано команд: 2"));
  pacer.EndPeriod();
  ASSERT_EQ(sink.Batches.size(), 1u);
  EXPECT_EQ(sink.Batches[0], want);
}
