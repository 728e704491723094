// How the serial driver's line settings become terminal flags, and a baud
// rate outside the standard list reaching a terminal. The kernel's termios2
// definitions are used here, as the driver uses them.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "link/transports/ComDrv32.h"
#include "tests/link/serial_line.h"
#include "tests/link/serial_pty.h"

namespace {

// One table row: the line to set and the flags it should become, where Cflag is compared only over
// the line-shape bits and Code is the CBAUD field.
struct TMapCase {
  const char* Name;
  TLine Line;
  uint32_t Cflag;  // size, stop bits, parity and RTS/CTS
  uint32_t Code;   // the speed code
  uint32_t Iflag;  // XON/XOFF
};

// Lets the test output name a failing row by its Name instead of dumping its bytes.
void PrintTo(const TMapCase& C, std::ostream* Os) { *Os << C.Name; }

class SerialTermiosMap : public ::testing::TestWithParam<TMapCase> {};

TEST_P(SerialTermiosMap, DriverSettingsBecomeTheseFlags) {
  const TMapCase& c = GetParam();
  TCommPortDriver drv;
  SetLine(drv, c.Line);
  TTermiosFlags f;
  // The driver's settings are mapped to flags without opening any terminal.
  ASSERT_TRUE(TTermiosPort::MapSettings(drv.Settings(), &f));
  // The mask keeps CLOCAL, CREAD and the speed code out of the comparison with the row's Cflag.
  const uint32_t line = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
  EXPECT_EQ(f.Cflag & line, c.Cflag);
  EXPECT_EQ(f.Cflag & CBAUD, c.Code);
  // Both bits are expected whatever the row sets.
  EXPECT_EQ(f.Cflag & (CLOCAL | CREAD), uint32_t{CLOCAL | CREAD});
  EXPECT_EQ(f.Iflag, c.Iflag);
  // Speed carries the exact rate even when the code is BOTHER, so 31250 gives BOTHER and 31250.
  EXPECT_EQ(f.Speed, c.Line.Baud);
}

// Mark parity is expected as PARODD plus CMSPAR, space as CMSPAR alone, one and a half stop bits
// as CSTOPB, and rates with no B constant, such as 14400, as BOTHER.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialTermiosMap,
    ::testing::Values(
        TMapCase{"Defaults", {9600, db8BITS, sb1BITS, ptNONE}, CS8, B9600, 0},
        TMapCase{"FiveBitsOdd", {19200, db5BITS, sb1BITS, ptODD}, CS5 | PARENB | PARODD, B19200, 0},
        TMapCase{"SixBitsEvenTwoStop",
                 {9600, db6BITS, sb2BITS, ptEVEN},
                 CS6 | PARENB | CSTOPB,
                 B9600,
                 0},
        TMapCase{"SevenBitsMark",
                 {9600, db7BITS, sb1BITS, ptMARK},
                 CS7 | PARENB | PARODD | CMSPAR,
                 B9600,
                 0},
        TMapCase{"SpaceOneAndAHalfStop",
                 {9600, db8BITS, sb1HALFBITS, ptSPACE},
                 CS8 | PARENB | CMSPAR | CSTOPB,
                 B9600,
                 0},
        TMapCase{"FlowControl",
                 {115200, db8BITS, sb1BITS, ptNONE, hhRTSCTS, shXONXOFF},
                 CS8 | CRTSCTS,
                 B115200,
                 IXON | IXOFF},
        TMapCase{"Rate14400", {14400, db8BITS, sb1BITS, ptNONE}, CS8, BOTHER, 0},
        TMapCase{"Rate256000", {256000, db8BITS, sb1BITS, ptNONE}, CS8, BOTHER, 0},
        TMapCase{"CustomRate", {31250, db8BITS, sb1BITS, ptNONE}, CS8, BOTHER, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Each field is spoiled alone from a base that maps, so every refusal is tied to that one field.
TEST(SerialTermiosMapLimits, SettingsWithoutATerminalFormAreRefused) {
  const TTermiosSettings ok;
  TTermiosFlags f;
  ASSERT_TRUE(TTermiosPort::MapSettings(ok, &f));
  TTermiosSettings s = ok;
  s.BaudRate = 0;
  EXPECT_FALSE(TTermiosPort::MapSettings(s, &f));
  s = ok;
  s.DataBits = 9;
  EXPECT_FALSE(TTermiosPort::MapSettings(s, &f));
  s = ok;
  s.Parity = 5;
  EXPECT_FALSE(TTermiosPort::MapSettings(s, &f));
}

// Rates the standard list lacks open the port at that very rate.
TEST(SerialTermiosRate, AnyRateReachesTheTerminal) {
  // 115200 has its own code, so the standard path is checked alongside the BOTHER ones.
  for (uint32_t baud : {14400u, 28800u, 56000u, 128000u, 256000u, 31250u, 115200u}) {
    TTestPty pty;
    ASSERT_TRUE(pty.Ok());
    TCommPortDriver drv;
    drv.SetComPortPath(pty.Slave);
    drv.SetComPortSpeed(baud);
    ASSERT_TRUE(drv.Connect()) << baud;
    termios2 t{};
    // The settings are read back through the master with termios2, which shows the exact rates
    // rather than a speed code.
    ASSERT_EQ(::ioctl(pty.Master, TCGETS2, &t), 0);
    EXPECT_EQ(t.c_ospeed, baud);
    EXPECT_EQ(t.c_ispeed, baud);
  }
}

}  // namespace
