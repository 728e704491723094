// The program's real modem-line setter on a terminal whose DTR and RTS the
// test sees (the model behind this program's own ioctl): the serial driver
// raises and clears the lines its settings and its callers ask for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "link/transports/ComDrv32.h"
#include "platform/Clock.h"
#include "platform/ModemLines.h"
#include "tests/link/serial_pty.h"
#include "tests/ttylines/TtyLinesModel.h"

namespace {

class TtyModemLines : public ::testing::Test {
 protected:
  TtyModemLines() {
    if (pty.Ok()) watching = Model.Watch(pty.Slave);
  }
  ~TtyModemLines() override { Model.Forget(); }

  TTtyLinesModel& Model = TTtyLinesModel::Get();
  TTestPty pty;
  bool watching = false;
};

// The setter's own verdict: the model's terminal takes the request; the
// pseudo-terminal itself (a request that reaches the kernel) refuses it.
TEST_F(TtyModemLines, SetReportsWhetherTheTerminalTookTheRequest) {
  ASSERT_TRUE(watching);
  TTestPty plain;
  ASSERT_TRUE(plain.Ok());
  const int fd = ::open(pty.Slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int plainFd = ::open(plain.Slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(plainFd, 0);
  EXPECT_TRUE(TTtyModemLines::Instance().Set(fd, TIOCM_RTS, false));
  EXPECT_EQ(Model.Lines(), TIOCM_DTR);
  EXPECT_FALSE(TTtyModemLines::Instance().Set(plainFd, TIOCM_RTS, false));
  ::close(fd);
  ::close(plainFd);
}

enum class TToggle { None, Off, On };

struct TLinesCase {
  const char* Name;
  TComPortHwHandshaking Hw;
  bool EnableDTROnOpen;
  TToggle Dtr, Rts;   // asked for by hand once connected
  bool DtrUp, RtsUp;  // what the port's lines are then
};

void PrintTo(const TLinesCase& C, std::ostream* Os) { *Os << C.Name; }

class TtyModemLinesCase : public TtyModemLines, public ::testing::WithParamInterface<TLinesCase> {};

TEST_P(TtyModemLinesCase, ThePortsLinesAreAsAsked) {
  const TLinesCase& c = GetParam();
  ASSERT_TRUE(watching);
  TCommPortDriver drv(TSteadyClock::Instance());  // the terminal's own lines
  drv.SetComPortPath(pty.Slave);
  drv.SetComPortHwHandshaking(c.Hw);
  drv.SetEnableDTROnOpen(c.EnableDTROnOpen);
  ASSERT_TRUE(drv.Connect());
  if (c.Dtr != TToggle::None) drv.ToggleDTR(c.Dtr == TToggle::On);
  if (c.Rts != TToggle::None) drv.ToggleRTS(c.Rts == TToggle::On);
  const int lines = Model.Lines();
  EXPECT_EQ((lines & TIOCM_DTR) != 0, c.DtrUp) << "DTR";
  EXPECT_EQ((lines & TIOCM_RTS) != 0, c.RtsUp) << "RTS";
  drv.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TtyModemLinesCase,
    ::testing::Values(
        TLinesCase{"Defaults", hhNONE, true, TToggle::None, TToggle::None, true, false},
        TLinesCase{"RtsCtsWithoutDtr", hhRTSCTS, false, TToggle::None, TToggle::None, false, true},
        TLinesCase{"DtrDroppedByHand", hhNONE, true, TToggle::Off, TToggle::None, false, false},
        TLinesCase{"DtrRaisedByHand", hhNONE, false, TToggle::On, TToggle::None, true, false},
        TLinesCase{"RtsRaisedByHand", hhNONE, true, TToggle::None, TToggle::On, true, true},
        TLinesCase{"RtsDroppedByHand", hhRTSCTS, true, TToggle::None, TToggle::Off, true, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
