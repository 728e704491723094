// The serial-port driver against a real terminal: a pseudo-terminal whose
// master side the test holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <QCoreApplication>
#include <atomic>
#include <functional>
#include <thread>

#include "link/transports/ComDrv32.h"
#include "tests/link/serial_line.h"
#include "tests/link/serial_pty.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every byte value once, so any translated or dropped byte (for example CR or the XON/XOFF codes)
// shows up as a mismatch.
Bytes AllByteValues() {
  Bytes b(256);
  for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// Each test gets its own pseudo-terminal, and the driver is pointed at its slave path. The test
// reads and writes the master side.
class SerialDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    drv.SetComPortPath(pty.Slave);
  }
  // Polls ComPortReceiveData through WaitFor, appending each non-empty read, until at least Count
  // bytes have arrived.
  Bytes ReadAll(size_t Count) {
    Bytes out;
    WaitFor([&] {
      const uint8_t* p = nullptr;
      uint32_t n = 0;
      if (drv.ComPortReceiveData(p, n) && n > 0) out.insert(out.end(), p, p + n);
      return out.size() >= Count;
    });
    return out;
  }
  TTestPty pty;
  TCommPortDriver drv;
};

// Port number N names /dev/ttyS(N-1): the default 2 gives ttyS1 and 12 gives ttyS11. Port 0 gives
// an empty path, so Connect fails and no handle is opened.
TEST(SerialPortPath, NumberNamesTheLinuxPort) {
  TCommPortDriver d;
  EXPECT_EQ(d.ComPort(), 2);
  EXPECT_EQ(d.PortPath(), "/dev/ttyS1");
  d.SetComPort(12);
  EXPECT_EQ(d.PortPath(), "/dev/ttyS11");
  d.SetComPort(0);
  EXPECT_EQ(d.PortPath(), "");
  EXPECT_FALSE(d.Connect());  // port 0 names nothing
  EXPECT_EQ(d.ComHandle(), -1);
}

// /dev/null opens but is no terminal, while the second path cannot be opened. In both cases the
// driver stays closed, SendData returns 0 and OutFreeSpace reports 65535.
TEST(SerialPortOpen, NotATerminalOrMissingIsRefused) {
  for (const char* path : {"/dev/null", "/nonexistent/ttyX"}) {
    TCommPortDriver d;
    d.SetComPortPath(path);
    EXPECT_FALSE(d.Connect()) << path;
    EXPECT_FALSE(d.Connected()) << path;
    EXPECT_EQ(d.ComHandle(), -1) << path;
    d.Disconnect();  // does nothing
    EXPECT_EQ(d.SendData("x", 1), 0);
    EXPECT_EQ(d.OutFreeSpace(), 65535);
  }
}

// The slave's settings are read back through the master. Expected: 8 data bits, no parity, one
// stop bit, no hardware flow control and raw mode. VMIN and VTIME of 0 make reads return at once.
// The descriptor must be non-blocking and held exclusively (TIOCGEXCL returns 1).
TEST_F(SerialDriver, OpensRawExclusiveNonBlockingWithTheDefaults) {
  drv.SetComPortSpeed(19200);
  ASSERT_TRUE(drv.Connect());
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.Master, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), speed_t{B19200});
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  const int fd = drv.ComHandle();
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  int excl = 0;
  ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 1);
  // Connect while connected changes nothing.
  const int before = drv.ComHandle();
  EXPECT_TRUE(drv.Connect());
  EXPECT_EQ(drv.ComHandle(), before);
}

// CflagSet and IflagSet list bits that must all be set. Other bits are not checked, and the speed
// constant is checked as c_cflag bits.
struct TLineCase {
  const char* Name;
  TLine Line;
  tcflag_t CflagSet;
  tcflag_t IflagSet;
};

void PrintTo(const TLineCase& C, std::ostream* Os) { *Os << C.Name; }

class SerialLine : public SerialDriver, public ::testing::WithParamInterface<TLineCase> {};

// SetLine applies the whole TLine to the driver before Connect, so the settings take effect on
// opening.
TEST_P(SerialLine, SettingsReachTheTerminal) {
  const TLineCase c = GetParam();
  SetLine(drv, c.Line);
  ASSERT_TRUE(drv.Connect());
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.Master, &t), 0);
  EXPECT_EQ(t.c_cflag & c.CflagSet, c.CflagSet);
  EXPECT_EQ(t.c_iflag & c.IflagSet, c.IflagSet);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialLine,
    ::testing::Values(TLineCase{"Defaults", {9600, db8BITS, sb1BITS, ptNONE}, CS8 | B9600, 0},
                      TLineCase{"TwoStopBitsAndFlowControl",
                                {115200, db8BITS, sb2BITS, ptNONE, hhRTSCTS, shXONXOFF},
                                CS8 | CSTOPB | CRTSCTS | B115200,
                                IXON | IXOFF},
                      // A pseudo-terminal keeps 8 bits without parity whatever it is
                      // asked: a flag the driver doesn't support doesn't fail the open.
                      TLineCase{"SevenBitsOnAPty", {9600, db7BITS, sb1BITS, ptNONE}, CS8, 0},
                      TLineCase{"ParityOnAPty", {9600, db8BITS, sb1BITS, ptEVEN}, CS8, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SerialDriver, AllByteValuesPassUnchangedBothWays) {
  ASSERT_TRUE(drv.Connect());
  const Bytes all = AllByteValues();
  EXPECT_EQ(drv.SendData(all.data(), 256), 256);
  EXPECT_EQ(pty.Read(256), all);
  pty.Write(all);
  EXPECT_EQ(ReadAll(256), all);
}

// Before Connect, a read fails and leaves both the pointer and the count untouched. After Connect,
// an empty read succeeds with count 0 and a pointer to the driver's own buffer.
TEST_F(SerialDriver, ReceiveReportsClosedEmptyAndBoundedReads) {
  const uint8_t marker = 0;
  const uint8_t* p = &marker;
  uint32_t n = 77;
  EXPECT_FALSE(drv.ComPortReceiveData(p, n));
  EXPECT_EQ(p, &marker);
  EXPECT_EQ(n, 77u);
  ASSERT_TRUE(drv.Connect());
  EXPECT_TRUE(drv.ComPortReceiveData(p, n));
  EXPECT_EQ(n, 0u);
  EXPECT_NE(p, &marker);
  // One read never returns more than the receive buffer holds.
  Bytes big(3000, 0x5A);
  pty.Write(big);
  // Waits until the kernel holds all 3000 bytes, so the 2048-byte result comes from the driver's
  // default buffer and not from arrival timing.
  WaitFor([&] { return ::ioctl(drv.ComHandle(), TIOCINQ, &n) == 0 && n >= 3000; });
  ASSERT_TRUE(drv.ComPortReceiveData(p, n));
  EXPECT_EQ(n, 2048u);
}

// Closing the master hangs up the slave. The next read fails, and the driver closes the port by
// itself.
TEST_F(SerialDriver, AHungUpPortClosesItself) {
  ASSERT_TRUE(drv.Connect());
  pty.CloseMaster();
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  EXPECT_FALSE(drv.ComPortReceiveData(p, n));
  EXPECT_FALSE(drv.Connected());
  EXPECT_EQ(drv.ComHandle(), -1);
}

TEST_F(SerialDriver, AWriteToAHungUpPortFailsAndClosesIt) {
  ASSERT_TRUE(drv.Connect());
  pty.CloseMaster();
  // Either 0 or a negative count is accepted for a write to a hung-up port.
  EXPECT_LE(drv.SendData("abc", 3), 0);
  EXPECT_FALSE(drv.Connected());
}

// With nobody reading, a 1 MiB write cannot finish within the output timeout. SendData returns
// minus the bytes it did write, and unlike a hangup the port stays open.
TEST_F(SerialDriver, AStalledWriteGivesUpWithTheNegatedCountAndStaysOpen) {
  ASSERT_TRUE(drv.Connect());
  drv.SetOutputTimeout(150);
  // Nobody reads the master: the terminal's buffers fill up.
  Bytes big(1 << 20);
  // The pattern repeats every 251 bytes. That period matches no power-of-two buffer size, so bytes
  // that were shifted, repeated or reordered would compare unequal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251);
  const int r = drv.SendData(big.data(), static_cast<int>(big.size()));
  ASSERT_LT(r, 0);
  EXPECT_TRUE(drv.Connected());
  // What went out is the start of the data, in order.
  const Bytes got = pty.Read(static_cast<size_t>(-r), 500);
  ASSERT_EQ(got.size(), static_cast<size_t>(-r));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
}

// SetComPort is ignored while the port is open. A speed change takes effect on the open port at
// once and purges its queues.
TEST_F(SerialDriver, PortNumberIsFixedWhileOpenAndSpeedIsReapplied) {
  ASSERT_TRUE(drv.Connect());
  drv.SetComPort(7);
  EXPECT_EQ(drv.ComPort(), 2);
  pty.Write({1, 2, 3});
  uint32_t n = 0;
  // Waits until the 3 bytes sit in the input queue, so the purge below has something to remove.
  WaitFor([&] { return ::ioctl(drv.ComHandle(), TIOCINQ, &n) == 0 && n == 3; });
  drv.SetComPortSpeed(57600);  // applies at once, purging both queues
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.Master, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), speed_t{B57600});
  const uint8_t* p = nullptr;
  ASSERT_TRUE(drv.ComPortReceiveData(p, n));
  EXPECT_EQ(n, 0u);
}

// The tick wakes the GUI thread: it runs while it has something to do (a
// data handler, or packets to cut) and stays off otherwise, since reads then
// go through ComPortReceiveData.
TEST_F(SerialDriver, TheTickRunsOnlyWhileSomethingConsumesIt) {
  // Each setup is tried both before and after Connect. Disconnect must stop the tick in every
  // case.
  const auto data = [](const uint8_t*, int) {};
  const auto packet = [](const uint8_t*, int, uint32_t) {};
  struct TCase {
    const char* Name;
    std::function<void(TCommPortDriver&)> Set;
    bool Ticks;
  };
  const TCase cases[] = {
      {"nothing set", [](TCommPortDriver&) {}, false},
      {"data handler", [&](TCommPortDriver& d) { d.SetOnReceiveData(data); }, true},
      {"packet size", [](TCommPortDriver& d) { d.SetPacketSize(10); }, true},
      {"packet size and handler",
       [&](TCommPortDriver& d) {
         d.SetOnReceivePacket(packet);
         d.SetPacketSize(10);
       },
       true},
      // Without a packet size the packet handler is never called.
      {"packet handler alone", [&](TCommPortDriver& d) { d.SetOnReceivePacket(packet); }, false},
      {"data handler removed",
       [&](TCommPortDriver& d) {
         d.SetOnReceiveData(data);
         d.SetOnReceiveData(nullptr);
       },
       false},
      {"packet mode switched off",
       [](TCommPortDriver& d) {
         d.SetPacketSize(10);
         d.SetPacketSize(0);
       },
       false},
  };
  for (const TCase& c : cases) {
    for (const bool beforeOpen : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (beforeOpen ? ", set before Connect" : ", set after"));
      TCommPortDriver d;
      d.SetComPortPath(pty.Slave);
      if (beforeOpen) c.Set(d);
      ASSERT_TRUE(d.Connect());
      if (!beforeOpen) c.Set(d);
      EXPECT_EQ(d.Polling(), c.Ticks);
      d.Disconnect();
      EXPECT_FALSE(d.Polling());
    }
  }
}

// The driver is handed a descriptor the test opened itself, and the test puts it in raw mode
// itself. The tick starts only once a data handler is set, and bytes reach the handler through
// Qt's event loop. Setting the handle to -1 detaches the descriptor and stops the tick.
TEST_F(SerialDriver, AnAttachedPortTicksForAHandlerAndStopsWhenDetached) {
  const int fd = ::open(pty.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios raw{};  // an attached port gets no line settings from the driver
  ASSERT_EQ(::tcgetattr(fd, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
  drv.SetComHandle(fd);
  EXPECT_FALSE(drv.Polling());
  Bytes got;
  drv.SetOnReceiveData([&](const uint8_t* P, int N) { got.insert(got.end(), P, P + N); });
  EXPECT_TRUE(drv.Polling());
  // The timer itself hands the bytes over.
  pty.Write({5, 6, 7});
  EXPECT_TRUE(WaitFor([&] {
    QCoreApplication::processEvents();
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, (Bytes{5, 6, 7}));
  drv.SetComHandle(-1);
  EXPECT_FALSE(drv.Polling());
  ::close(fd);
}

// A packet size of 0 reads back as -1. A packet size of 3000 raises the input buffer to 6000, and
// a later request for a smaller buffer is raised to at least one packet. The packet timeout is
// expected to read back as: 30 gives 300, 0 gives -1, 60 gives 60, and 350 once the polling delay
// is 100.
TEST(SerialProperties, PacketSizeTimeoutAndPollingClamps) {
  TCommPortDriver d;
  d.SetPacketSize(0);
  EXPECT_EQ(d.PacketSize(), -1);
  d.SetPacketSize(3000);
  EXPECT_EQ(d.PacketSize(), 3000);
  EXPECT_EQ(d.ComPortInBufSize(), 6000);
  EXPECT_EQ(d.ReceiveBufferSize(), 6000u);
  // A smaller buffer asked for later still holds a packet.
  d.SetComPortInBufSize(100);
  EXPECT_GE(d.ReceiveBufferSize(), 3000u);
  EXPECT_EQ(d.ReceiveBufferSize(), d.ComPortInBufSize());
  d.SetPacketTimeout(30);
  EXPECT_EQ(d.PacketTimeout(), 300);
  d.SetPacketTimeout(0);
  EXPECT_EQ(d.PacketTimeout(), -1);
  d.SetPacketTimeout(60);
  EXPECT_EQ(d.PacketTimeout(), 60);
  d.SetComPortPollingDelay(100);
  EXPECT_EQ(d.PacketTimeout(), 350);
}

// The driver runs on a fake clock, so packet timeouts advance only through clock.Advance. Ticks
// are driven by calling PollTick directly. InQueue reports how many bytes are still waiting in the
// kernel queue, unread by the driver.
class SerialPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    drv.SetComPortPath(pty.Slave);
    drv.SetOnReceivePacket(
        [this](const uint8_t* P, int N, uint32_t) { packets.emplace_back(P, P + N); });
    ASSERT_TRUE(drv.Connect());
  }
  int InQueue() {
    int n = 0;
    ::ioctl(drv.ComHandle(), TIOCINQ, &n);
    return n;
  }
  TFakeClock clock;
  TTestPty pty;
  TCommPortDriver drv{clock};
  std::vector<Bytes> packets;
};

// 25 bytes with a packet size of 10 give two packets. The last 5 bytes stay in the kernel queue
// until a whole packet is there.
TEST_F(SerialPackets, WholePacketsAreCutAndTheRestWaits) {
  drv.SetPacketSize(10);
  Bytes data(25);
  for (int i = 0; i < 25; ++i) data[i] = static_cast<uint8_t>(i);
  pty.Write(data);
  ASSERT_TRUE(WaitFor([&] { return InQueue() == 25; }));
  drv.PollTick();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], Bytes(data.begin(), data.begin() + 10));
  EXPECT_EQ(packets[1], Bytes(data.begin() + 10, data.begin() + 20));
  EXPECT_EQ(InQueue(), 5);
}

// The 300 ms timeout starts at the tick that first sees the partial packet. It has not expired
// after exactly 300 and has after 301. Expiry drains the queue either way: pmPass hands the 4
// bytes to the handler and pmDiscard drops them.
TEST_F(SerialPackets, AnIncompletePacketTimesOutPassedOrDropped) {
  for (TPacketMode mode : {pmPass, pmDiscard}) {
    packets.clear();
    drv.SetPacketSize(10);
    drv.SetPacketTimeout(300);
    drv.SetPacketMode(mode);
    pty.Write({1, 2, 3, 4});
    ASSERT_TRUE(WaitFor([&] { return InQueue() == 4; }));
    drv.PollTick();  // first seen now
    clock.Advance(300);
    drv.PollTick();
    EXPECT_TRUE(packets.empty());
    clock.Advance(1);
    drv.PollTick();
    EXPECT_EQ(InQueue(), 0);
    if (mode == pmPass) {
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(packets[0], (Bytes{1, 2, 3, 4}));
    } else {
      EXPECT_TRUE(packets.empty());
    }
  }
}

// With neither a packet size nor a data handler, a tick leaves the bytes queued. Once a handler is
// set, the next tick reads them.
TEST_F(SerialPackets, DataModeReadsOnlyForAHandler) {
  pty.Write({7, 8, 9});
  ASSERT_TRUE(WaitFor([&] { return InQueue() == 3; }));
  drv.PollTick();
  EXPECT_EQ(InQueue(), 3);  // no handler: the bytes wait for ComPortReceiveData
  Bytes got;
  drv.SetOnReceiveData([&](const uint8_t* P, int N) { got.assign(P, P + N); });
  drv.PollTick();
  EXPECT_EQ(got, (Bytes{7, 8, 9}));
}

// A write waiting for room holds the port, and may close it: the tick
// leaves the port alone meanwhile and reads it once the write is over.
TEST_F(SerialPackets, TheTickLeavesThePortAloneWhileAWriteHoldsIt) {
  // The packet is already queued before the writer thread starts. A tick that read the port during
  // the write would deliver it.
  drv.SetPacketSize(4);
  pty.Write({1, 2, 3, 4});
  ASSERT_TRUE(WaitFor([&] { return InQueue() == 4; }));
  std::atomic<bool> done{false};
  const Bytes big(1 << 20, 0x33);
  std::thread writer([&] {
    drv.SendData(big.data(), static_cast<int>(big.size()));
    done = true;
  });
  pollfd p{pty.Master, POLLIN, 0};
  // The first bytes on the master show that SendData has started and is holding the port.
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the write never started";
  drv.PollTick();
  EXPECT_TRUE(packets.empty()) << "the tick read the port during a write";
  while (!done) pty.Read(1 << 16, 5);  // the write ends once it is read
  writer.join();
  drv.PollTick();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], (Bytes{1, 2, 3, 4}));
}

}  // namespace
