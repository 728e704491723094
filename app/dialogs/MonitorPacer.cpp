/*
 * Decides for each monitor line whether it is written at once, held until the period ends, or left
 * out and only counted. Offer and CountNow open a period on first use and mark it loaded once its
 * offered lines, characters or counts pass the direct limits. EndPeriod turns each kind's left-out
 * tally into its line text, resets the state and, while traffic stays heavy, starts the next
 * period before writing what was held.
 */
#include "app/dialogs/MonitorPacer.h"

namespace {

bool IsData(TLineKind Kind) { return Kind == TLineKind::OutData || Kind == TLineKind::InData; }

}  // namespace

QString TMonitorPacer::LeftOutText(TLineKind Kind, uint64_t Units) {
  switch (Kind) {
    case TLineKind::OutData:
      return QStringLiteral("-->:... не показано байт: %1").arg(Units);
    case TLineKind::InData:
      return QStringLiteral("<--:... не показано байт: %1").arg(Units);
    case TLineKind::OutCmd:
    case TLineKind::InCmd:
      break;
  }
  return QStringLiteral("... не показано команд: %1").arg(Units);
}

void TMonitorPacer::Open() {
  if (open_) return;
  open_ = true;
  if (StartPeriod) StartPeriod();
}

bool TMonitorPacer::Heavy() const {
  return offeredLines_ > kDirectLines || offeredChars_ > kDirectChars || counts_ > kDirectCounts;
}

bool TMonitorPacer::CountNow() {
  Open();
  ++counts_;
  if (!loaded_ && Heavy()) loaded_ = true;
  if (loaded_) countHeld_ = true;
  return !loaded_;
}

TMonitorPacer::TWay TMonitorPacer::Offer(TLineKind Kind, int Chars, int Units) {
  Open();
  ++offeredLines_;
  offeredChars_ += Chars;
  if (!loaded_ && Heavy()) loaded_ = true;  // from here this period's lines wait for its end
  if (!loaded_) return TWay::Now;
  const bool data = IsData(Kind);
  // Command lines skip the character budget; a byte line that would push the held byte characters
  // past kHeldDataChars is left out even while line slots remain.
  if (heldLines_ < kHeldLines && (!data || heldDataChars_ + Chars <= kHeldDataChars)) {
    ++heldLines_;
    if (data) heldDataChars_ += Chars;
    return TWay::Hold;
  }
  int& at = leftAt_[static_cast<size_t>(Kind)];
  if (at < 0) {
    at = static_cast<int>(held_.size());
    // The tally line takes its slot in held_ at the first left-out line of its kind, so it is
    // written where that line would have stood.
    held_.push_back({{Kind, QString()}, 0});
  }
  // A Units of zero or less still counts as one left-out unit.
  held_[static_cast<size_t>(at)].LeftOut += static_cast<uint64_t>(Units > 0 ? Units : 1);
  return TWay::Left;
}

void TMonitorPacer::EndPeriod() {
  // Read before Clear, which zeroes the counters Heavy looks at.
  const bool heavy = Heavy();
  const bool count = countHeld_;
  std::vector<TMonitorLine> lines;
  lines.reserve(held_.size());
  for (THeld& h : held_) {
    if (h.LeftOut > 0) h.Line.Text = LeftOutText(h.Line.Kind, h.LeftOut);
    lines.push_back(std::move(h.Line));
  }
  Clear();
  // Still heavy: the next period holds its lines from its start and is
  // measured whether or not a line comes.
  loaded_ = heavy;
  open_ = heavy;
  if (heavy && StartPeriod) StartPeriod();
  if (!lines.empty() && WriteLines) WriteLines(lines);
  if (count && ShowCount) ShowCount();
}

void TMonitorPacer::Clear() {
  open_ = false;
  loaded_ = false;
  offeredLines_ = 0;
  offeredChars_ = 0;
  counts_ = 0;
  countHeld_ = false;
  heldLines_ = 0;
  heldDataChars_ = 0;
  held_.clear();
  leftAt_.fill(-1);
}
