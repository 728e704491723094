#include "app/dialogs/TrafficMonitor.h"

#include <algorithm>

#include "link/MyProcs.h"

namespace {

QString BytesText(const char* Prefix, const uint8_t* Buff, int Sz) {
  QString s = QLatin1String(Prefix);
  if (Buff == nullptr || Sz <= 0) return s;
  s.reserve(s.size() + 3 * Sz);
  for (int i = 0; i < Sz; ++i) {
    s += ByteToHex(Buff[i]);
    s += QLatin1Char(' ');
  }
  return s;
}

}  // namespace

QString OutDataText(const uint8_t* Buff, int Sz) { return BytesText("-->:", Buff, Sz); }
QString InDataText(const uint8_t* Buff, int Sz) { return BytesText("<--:", Buff, Sz); }

QString CmdLineText(uint32_t Ms, const TIOCmd& Cmd) {
  QString s = QString::number(Ms).rightJustified(5, QLatin1Char('0'));
  s += QLatin1String(": NDev:") + ByteToHex(Cmd.NDev) + QLatin1String(" Cmd:") +
       ByteToHex(Cmd.Cmd) + QLatin1String("  [");
  const int n = std::clamp<int>(Cmd.Size, 0, static_cast<int>(Cmd.Data.size()));
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += QLatin1Char(' ');
    s += ByteToHex(Cmd.Data[i]);
  }
  s += QLatin1Char(']');
  return s;
}

TTrafficMonitor::TTrafficMonitor(IClock& Clock) : Clock_(Clock) {}

void TTrafficMonitor::Write(TLineKind Kind, const QString& Text) {
  if (WriteLine) WriteLine(Kind, Text);
}

void TTrafficMonitor::AddOutData(const uint8_t* Buff, int Sz) {
  if (Pause) return;
  Write(TLineKind::OutData, OutDataText(Buff, Sz));
}

void TTrafficMonitor::AddInData(const uint8_t* Buff, int Sz) {
  if (Pause) return;
  Write(TLineKind::InData, InDataText(Buff, Sz));
}

void TTrafficMonitor::AddOutCmd(const TIOCmd& Cmd) {
  if (Pause) return;  // a lost line moves no reference
  const uint32_t elapsed = Tick() - StartOutTime_;
  // Both references take a fresh reading of the tick, so that what follows
  // measures from the moment this line is written.
  const uint32_t now = Tick();
  StartOutTime_ = now;
  StartInTime_ = now;
  Write(TLineKind::OutCmd, CmdLineText(elapsed, Cmd));
}

void TTrafficMonitor::AddInCmd(const TIOCmd& Cmd) {
  if (Pause) return;
  Write(TLineKind::InCmd, CmdLineText(Tick() - StartInTime_, Cmd));
}

void TTrafficMonitor::CountRx(int Sz) {
  if (Sz > 0) RxBytes_ += static_cast<uint64_t>(Sz);
}

void TTrafficMonitor::Clear() {
  RxBytes_ = 0;
  StartOutTime_ = Tick();
}
