/*
 * Turns a command into a fixed binary log record and sets the queue's two log hooks to append one,
 * when the log is on, at queuing and at completion.
 */
#include "link/IOLogRec.h"

#include <bit>
#include <cstring>

#include "link/CommandQueue.h"
#include "link/DeviceLink.h"

namespace {

void Put32(TIOLogRec& R, int At, uint32_t V) {
  for (int i = 0; i < 4; ++i) R[At + i] = static_cast<uint8_t>(V >> (8 * i));
}

void Put64(TIOLogRec& R, int At, uint64_t V) {
  for (int i = 0; i < 8; ++i) R[At + i] = static_cast<uint8_t>(V >> (8 * i));
}

}  // namespace

double DateTimeToDays(const QDateTime& Local) {
  static const QDate kEpoch(1899, 12, 30);
  // Whole days since kEpoch plus the day's elapsed fraction: 18:00 one day after it gives 1.75.
  const qint64 days = kEpoch.daysTo(Local.date());
  return static_cast<double>(days) + Local.time().msecsSinceStartOfDay() / 86400000.0;
}

TIOLogRec MakeIOLogRec(const TIOCmd& Cmd, bool Done, double DateTime) {
  TIOLogRec r{};
  // Multi-byte fields go out little-endian; bytes 11, 18 and 19 stay zero, and only the first 16
  // data bytes are kept.
  Put64(r, 0, std::bit_cast<uint64_t>(DateTime));
  r[8] = Done ? 1 : 0;
  r[9] = Cmd.NDev;
  r[10] = Cmd.Cmd;
  Put32(r, 12, static_cast<uint32_t>(Cmd.Size));
  r[16] = Cmd.Result ? 1 : 0;
  r[17] = Cmd.Ansf ? 1 : 0;
  Put32(r, 20, static_cast<uint32_t>(Cmd.AStep));
  Put32(r, 24, Cmd.TOut);
  r[28] = Cmd.Block;
  std::memcpy(r.data() + 29, Cmd.Data.data(), 16);
  return r;
}

void AttachIOLog(TDeviceLink& Link) {
  auto write = [&Link](const TIOCmd& Cmd, bool Done) {
    if (!Link.FWrLog()) return;
    const TIOLogRec r = MakeIOLogRec(Cmd, Done, DateTimeToDays(QDateTime::currentDateTime()));
    Link.AppendLog(r.data(), kIOLogRecSize);
  };
  Link.Queue().LogCmdQueued = [write](const TIOCmd& Cmd) { write(Cmd, false); };
  Link.Queue().LogCmdDone = [write](const TIOCmd& Cmd) { write(Cmd, true); };
}
