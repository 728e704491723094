#pragma once
// The traffic monitor's logic, without widgets: the four kinds of line and
// their texts, the pause, the received-byte counter and the two time
// references of the command lines. The window supplies the switches, the
// visibility and the writing of a line in its kind's colour.
#include <QString>
#include <cstdint>
#include <functional>

#include "link/IOCmd.h"
#include "platform/Clock.h"

enum class TLineKind { OutData, InData, OutCmd, InCmd };

// "-->:" or "<--:" followed by two upper-case hex digits and one blank per byte.
QString OutDataText(const uint8_t* Buff, int Sz);
QString InDataText(const uint8_t* Buff, int Sz);
// "00201: NDev:01 Cmd:02  [0A 0B]": Ms padded to five digits (longer
// numbers in full), then the command's first Size data bytes.
QString CmdLineText(uint32_t Ms, const TIOCmd& Cmd);

class TTrafficMonitor {
 public:
  explicit TTrafficMonitor(IClock& Clock = TSteadyClock::Instance());

  // Appends one line; set by the window.
  std::function<void(TLineKind, const QString&)> WriteLine;
  bool Pause = false;

  // The line routines; their callers have tested the kind's switch and the
  // window's visibility. While paused a line is lost.
  void AddOutData(const uint8_t* Buff, int Sz);
  void AddInData(const uint8_t* Buff, int Sz);
  // Elapsed time since the last sent-command line (or the last clearing);
  // then the tick, read again, becomes the reference of both kinds of
  // command line.
  void AddOutCmd(const TIOCmd& Cmd);
  // Latency since the last sent-command line.
  void AddInCmd(const TIOCmd& Cmd);

  // A received chunk while the window is visible, paused or not.
  void CountRx(int Sz);
  uint64_t RxBytes() const { return RxBytes_; }
  // The counter to 0; the next sent-command line measures from now.
  void Clear();

 private:
  // The millisecond tick, 32 bits wide like the differences it feeds.
  uint32_t Tick() const { return static_cast<uint32_t>(Clock_.NowMs()); }
  void Write(TLineKind Kind, const QString& Text);

  IClock& Clock_;
  uint64_t RxBytes_ = 0;
  uint32_t StartOutTime_ = 0;
  uint32_t StartInTime_ = 0;
};
