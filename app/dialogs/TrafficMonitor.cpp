#include "app/dialogs/TrafficMonitor.h"

#include <algorithm>

#include "link/MyProcs.h"

namespace {

// Characters of a byte line and of a command line, before their text is made.
int BytesChars(int Sz) { return 4 + 3 * (Sz > 0 ? Sz : 0); }
int CmdChars(const TIOCmd& Cmd) { return 27 + 3 * std::clamp<int>(Cmd.Size, 0, 256); }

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

void TTrafficMonitor::AddOutData(const uint8_t* Buff, int Sz) {
  if (Pause) return;
  Pacer.Add(TLineKind::OutData, BytesChars(Sz), Sz, [&] { return OutDataText(Buff, Sz); });
}

void TTrafficMonitor::AddInData(const uint8_t* Buff, int Sz) {
  if (Pause) return;
  Pacer.Add(TLineKind::InData, BytesChars(Sz), Sz, [&] { return InDataText(Buff, Sz); });
}

void TTrafficMonitor::AddOutCmd(const TIOCmd& Cmd) {
  if (Pause) return;  // a lost line moves no reference
  const uint32_t elapsed = Tick() - StartOutTime_;
  // Both references take a fresh reading of the tick, so that what follows
  // measures from the moment this line is written.
  const uint32_t now = Tick();
  StartOutTime_ = now;
  StartInTime_ = now;
  // Left out under a flood or not, the command was sent: the references move.
  Pacer.Add(TLineKind::OutCmd, CmdChars(Cmd), 1, [&] { return CmdLineText(elapsed, Cmd); });
}

void TTrafficMonitor::AddInCmd(const TIOCmd& Cmd) {
  if (Pause) return;
  const uint32_t latency = Tick() - StartInTime_;
  Pacer.Add(TLineKind::InCmd, CmdChars(Cmd), 1, [&] { return CmdLineText(latency, Cmd); });
}

void TTrafficMonitor::CountRx(int Sz) {
  if (Sz > 0) RxBytes_ += static_cast<uint64_t>(Sz);
}

void TTrafficMonitor::Clear() {
  Pacer.Clear();
  RxBytes_ = 0;
  StartOutTime_ = Tick();
}
