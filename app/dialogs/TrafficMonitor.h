#pragma once
// The traffic monitor's logic, without widgets: the four kinds of line and
// their texts, the pause, the received-byte counter and the two time
// references of the command lines. The window supplies the switches, the
// visibility, the writing of lines in their kind's colour and the timer
// that ends each period of the pacer.
#include <QString>
#include <cstdint>

#include "app/dialogs/MonitorPacer.h"
#include "link/IOCmd.h"
#include "platform/Clock.h"

// "-->:" or "<--:" followed by two upper-case hex digits and one blank per byte.
QString OutDataText(const uint8_t* Buff, int Sz);
QString InDataText(const uint8_t* Buff, int Sz);
// "00201: NDev:01 Cmd:02  [0A 0B]": Ms padded to five digits (longer
// numbers in full), then the command's first Size data bytes.
QString CmdLineText(uint32_t Ms, const TIOCmd& Cmd);

class TTrafficMonitor {
 public:
  explicit TTrafficMonitor(IClock& Clock = TSteadyClock::Instance());

  // Writes the lines (its hooks are set by the window): at once in
  // ordinary traffic, held and thinned out under a flood.
  TMonitorPacer Pacer;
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
  // The counter to 0 and nothing held; the next sent-command line measures
  // from now.
  void Clear();

 private:
  // The millisecond tick, 32 bits wide like the differences it feeds.
  uint32_t Tick() const { return static_cast<uint32_t>(Clock_.NowMs()); }

  IClock& Clock_;
  uint64_t RxBytes_ = 0;
  uint32_t StartOutTime_ = 0;
  uint32_t StartInTime_ = 0;
};
