// The DTR and RTS lines the serial driver leaves on the port. A
// pseudo-terminal has no modem lines, so the port's lines are a model of a
// Linux serial port's: opening it raises DTR and RTS, and each change
// raises or clears the lines it names. The driver itself opens a real
// terminal (the pty's slave side).
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <map>
#include <optional>
#include <vector>

#include "link/transports/ComDrv32.h"
#include "platform/ModemLines.h"
#include "tests/link/serial_pty.h"

namespace {

class TModelLines : public IModemLines {
 public:
  bool Set(int Fd, int Lines, bool On) override {
    int& s = State_.try_emplace(Fd, kOpened).first->second;
    s = On ? (s | Lines) : (s & ~Lines);
    return true;
  }
  // What the lines of Fd are now; as the open left them when never changed.
  int Of(int Fd) const {
    const auto it = State_.find(Fd);
    return it == State_.end() ? kOpened : it->second;
  }

 private:
  static constexpr int kOpened = TIOCM_DTR | TIOCM_RTS;
  std::map<int, int> State_;
};

struct TModemCase {
  const char* Name;
  TComPortHwHandshaking Hw;
  bool EnableDTROnOpen;
  std::optional<TComPortHwHandshaking> ThenHw;  // changed while the port is open
  bool Dtr;                                     // the lines left raised
  bool Rts;
};

void PrintTo(const TModemCase& C, std::ostream* Os) { *Os << C.Name; }

class SerialModemLines : public ::testing::TestWithParam<TModemCase> {};

TEST_P(SerialModemLines, ConnectLeavesDtrAndRtsAsTheSettingsAsk) {
  const TModemCase& c = GetParam();
  TTestPty pty;
  ASSERT_TRUE(pty.Ok());
  TModelLines lines;
  TCommPortDriver drv(TSteadyClock::Instance(), lines);
  drv.SetComPortPath(pty.Slave);
  drv.SetComPortHwHandshaking(c.Hw);
  drv.SetEnableDTROnOpen(c.EnableDTROnOpen);
  ASSERT_TRUE(drv.Connect());
  if (c.ThenHw) drv.SetComPortHwHandshaking(*c.ThenHw);
  const int now = lines.Of(drv.ComHandle());
  EXPECT_EQ((now & TIOCM_DTR) != 0, c.Dtr);
  EXPECT_EQ((now & TIOCM_RTS) != 0, c.Rts);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialModemLines,
    ::testing::Values(TModemCase{"Defaults", hhNONE, true, std::nullopt, true, false},
                      TModemCase{"RtsCts", hhRTSCTS, true, std::nullopt, true, true},
                      TModemCase{"NoDtr", hhNONE, false, std::nullopt, false, false},
                      TModemCase{"NoDtrRtsCts", hhRTSCTS, false, std::nullopt, false, true},
                      // A change of flow control while open is applied at once.
                      TModemCase{"FlowControlSwitchedOff", hhRTSCTS, true, hhNONE, true, false},
                      TModemCase{"FlowControlSwitchedOn", hhNONE, true, hhRTSCTS, true, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
