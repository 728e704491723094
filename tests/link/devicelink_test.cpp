// Transport selection and the three receive paths of the device link, with
// a recording USB library, a pseudo-terminal and TCP sockets on loopback.
#include "link/DeviceLink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "link/CommandQueue.h"
#include "link/FrameFormat.h"
#include "link/transports/ComDrv32.h"
#include "link/transports/FTDI_IO.h"
#include "link/transports/HostLookup.h"
#include "link/transports/LanClient.h"
#include "link/transports/UsbTransport.h"
#include "platform/FdWatch.h"
#include "platform/GuiThread.h"
#include "tests/link/serial_pty.h"
#include "tests/link/usb_fake_lib.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// Checks Done before the deadline on each pass, so a condition that turns true late still counts.
// Between checks it delivers GUI messages and sleeps 1 ms. Returns false once Ms milliseconds pass
// without Done.
template <typename F>
bool PumpUntil(F Done, int Ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    GuiThread::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A TCP listener on 127.0.0.1 with a port of the system's choosing.
class TListener {
 public:
  // sin_port stays 0 from value-initialisation, so bind takes a free port and getsockname reads it
  // back. On any failure Port stays 0, which the tests check before using the listener.
  TListener() {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Room for every connect of a test that never accepts: a full accept
    // queue would make each further connect wait out its time-out.
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(Fd, SOMAXCONN) == 0 &&
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      Port = ntohs(a.sin_port);
  }
  // Closes the accepted client, if any, then the listening socket.
  ~TListener() {
    CloseClient();
    ::close(Fd);
  }
  // Blocks until the link's connect reaches the accept queue. Only the latest client is kept.
  bool Accept() {
    Client = ::accept(Fd, nullptr, nullptr);
    return Client >= 0;
  }
  void CloseClient() {
    if (Client >= 0) ::close(Client);
    Client = -1;
  }
  // Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed
  // peer into an error rather than SIGPIPE, and any error ends the loop with the rest unsent.
  void Send(const Bytes& B) {
    size_t done = 0;
    while (done < B.size()) {
      const ssize_t n = ::send(Client, B.data() + done, B.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  // Reads until Count bytes have come or the peer ends or fails. The result is cut to what came,
  // so callers compare its size.
  Bytes Recv(size_t Count) {
    Bytes out(Count);
    size_t done = 0;
    while (done < Count) {
      const ssize_t n = ::recv(Client, out.data() + done, Count - done, 0);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
  }
  // Each descriptor is -1 when there is none. Port is 0 when the listener could not be set up.
  int Fd = -1;
  int Client = -1;
  uint16_t Port = 0;
};

// Byte i is (i*31 + i/256) mod 256: 0, 31, 62, ... and at i = 256 it is 7937 mod 256 = 1. The
// sequence does not repeat every 256 bytes, so a lost, doubled or reordered piece changes the
// result.
Bytes Pattern(size_t N) {
  Bytes b(N);
  for (size_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(i * 31 + i / 256);
  return b;
}

class DeviceLink : public ::testing::Test {
 protected:
  // Records every piece handed to the parser and every connected-state change in order. The tests
  // read these instead of the window.
  DeviceLink() {
    link.OnRxChunk = [this](const uint8_t* B, int N) { chunks.emplace_back(B, B + N); };
    link.OnConnectedChanged = [this](bool Up) { colours.push_back(Up); };
  }
  // Joins the recorded pieces in arrival order, for comparison with what was sent.
  Bytes Received() {
    Bytes all;
    for (auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
    return all;
  }
  // 5000 bytes reach the parser as 2048, 2048 and 904, in order.
  void ExpectChunks2048_2048_904(const Bytes& Data) {
    // 5000 = 2048 + 2048 + 904, so a receive path that cuts at 2048 bytes must give exactly three
    // pieces.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 2048u);
    EXPECT_EQ(chunks[1].size(), 2048u);
    EXPECT_EQ(chunks[2].size(), 904u);
    EXPECT_EQ(Received(), Data);
  }
  // lib is declared before link, which is built from it, so it outlives the link.
  TFakeUsbLib lib;
  TDeviceLink link{lib};
  std::vector<Bytes> chunks;
  std::vector<bool> colours;
};

// ---- choosing the transport ----

enum class TWay { Usb, Serial, Tcp };

// One connect per row: its inputs, the exact USB library calls expected, the result, and what the
// link reports afterwards.
struct TSelectCase {
  const char* Name;
  const char* Target;  // "{pty}": the pty's path; "{port}" as baud: the listener's port
  bool Usb;
  int Baud;  // -1: the listener's port
  TWay Way;
  // The calls the fake library recorded, in order. It is empty when the library is never asked.
  Strings UsbCalls;
  bool Result;
  // ShownTarget, ShownUsb and ShownBaud are compared with STarget, UsbChecked and BaudUsed.
  const char* ShownTarget;
  bool ShownUsb;
  int ShownBaud;     // -1: the listener's port
  const char* Path;  // serial: the device opened; TCP: the host
  int Port;          // TCP: the port asked for (-1: the listener's)
};

void PrintTo(const TSelectCase& C, std::ostream* Os) { *Os << C.Name; }

class LinkSelect : public DeviceLink, public ::testing::WithParamInterface<TSelectCase> {};

// A pty and a listener are made for every row, so any row can refer to them. Only the receive
// watch of the chosen way may be enabled, and only after a successful connect.
TEST_P(LinkSelect, TargetUsbFlagAndBaudChooseTheTransport) {
  const TSelectCase c = GetParam();
  TTestPty pty;
  TListener tcp;
  ASSERT_TRUE(pty.Ok());
  ASSERT_NE(tcp.Port, 0);
  // Only the exact text "{pty}" is replaced. The listener's port enters through the -1 in Baud,
  // ShownBaud and Port.
  auto subst = [&](std::string S) {
    if (S == "{pty}") return pty.Slave;
    return S;
  };
  const std::string target = subst(c.Target);
  const int baud = c.Baud == -1 ? tcp.Port : c.Baud;
  EXPECT_EQ(link.Connect(target, c.Usb, baud, false), c.Result);
  EXPECT_EQ(link.Connected(), c.Result);
  EXPECT_EQ(lib.Calls(), c.UsbCalls);
  EXPECT_EQ(link.STarget(), subst(c.ShownTarget));
  EXPECT_EQ(link.UsbChecked(), c.ShownUsb);
  EXPECT_EQ(link.BaudUsed(), c.ShownBaud == -1 ? tcp.Port : c.ShownBaud);
  // The watches are compared with the row's way and result together, so a failed connect must
  // leave both off.
  EXPECT_EQ(link.tmrReadCPORT().Enabled(), c.Way == TWay::Serial && c.Result);
  EXPECT_EQ(link.tmrReadLan().Enabled(), c.Way == TWay::Tcp && c.Result);
  if (c.Way == TWay::Serial) {
    EXPECT_EQ(link.cPort().PortPath(), subst(c.Path));
    EXPECT_EQ(link.cPort().ComPortSpeed(), static_cast<uint32_t>(baud));
  }
  if (c.Way == TWay::Tcp) {
    EXPECT_EQ(link.idC().Host, c.Path);
    EXPECT_EQ(link.idC().Port, c.Port == -1 ? tcp.Port : c.Port);
  }
  // The last state reported to the window must match Connect's result.
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours.back(), c.Result);
}

// What opening VARN41 at 19200 asks of the library, in order.
const Strings kUsbOpen19200 = {"OpenBySerial(VARN41)", "SetUSBParameters(2048,2048)",
                               "SetBaudRate(19200)",   "SetDataCharacteristics(8,0,0)",
                               "SetLatencyTimer(2)",   "SetTimeouts(101,2,2)"};

// Baud 0 leaves out SetBaudRate and SetDataCharacteristics. An empty target is shown as FTSERIAL
// at 115200 with USB checked. Serial numbers differ by case. com5 maps to /dev/ttyS4, so its
// result depends on that device existing on the machine. A leading blank makes a host name, and
// the baud 115200 becomes port 115200 - 65536 = 49664.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkSelect,
    ::testing::Values(TSelectCase{"WorkerTarget", "VARN41", true, 19200, TWay::Usb, kUsbOpen19200,
                                  true, "VARN41", true, 19200, "", 0},
                      TSelectCase{"UsbBaudZeroKeepsRateAndFormat",
                                  "VARN41",
                                  true,
                                  0,
                                  TWay::Usb,
                                  {"OpenBySerial(VARN41)", "SetUSBParameters(2048,2048)",
                                   "SetLatencyTimer(2)", "SetTimeouts(101,2,2)"},
                                  true,
                                  "VARN41",
                                  true,
                                  0,
                                  "",
                                  0},
                      TSelectCase{"EmptyTargetIsFtserialAt115200",
                                  "",
                                  false,
                                  9600,
                                  TWay::Usb,
                                  {"OpenBySerial(FTSERIAL)", "SetTimeouts(0,2,2)"},
                                  false,
                                  "FTSERIAL",
                                  true,
                                  115200,
                                  "",
                                  0},
                      TSelectCase{"UsbSerialCaseCounts",
                                  "varn41",
                                  true,
                                  19200,
                                  TWay::Usb,
                                  {"OpenBySerial(varn41)", "SetTimeouts(0,2,2)"},
                                  false,
                                  "varn41",
                                  true,
                                  19200,
                                  "",
                                  0},
                      TSelectCase{"DevicePathIsASerialPort",
                                  "{pty}",
                                  false,
                                  19200,
                                  TWay::Serial,
                                  {},
                                  true,
                                  "{pty}",
                                  false,
                                  19200,
                                  "{pty}",
                                  0},
                      TSelectCase{"ComNumberInAnyCase",
                                  "com5",
                                  false,
                                  9600,
                                  TWay::Serial,
                                  {},
                                  QFileInfo::exists("/dev/ttyS4"),
                                  "com5",
                                  false,
                                  9600,
                                  "/dev/ttyS4",
                                  0},
                      TSelectCase{"BlankBeforeComIsAHostName",
                                  " COM5",
                                  false,
                                  115200,
                                  TWay::Tcp,
                                  {},
                                  false,
                                  " COM5",
                                  false,
                                  115200,
                                  " COM5",
                                  49664},
                      TSelectCase{"TcpToTheListener",
                                  "127.0.0.1",
                                  false,
                                  -1,
                                  TWay::Tcp,
                                  {},
                                  true,
                                  "127.0.0.1",
                                  false,
                                  -1,
                                  "127.0.0.1",
                                  -1},
                      TSelectCase{"TcpNameResolves",
                                  "localhost",
                                  false,
                                  -1,
                                  TWay::Tcp,
                                  {},
                                  true,
                                  "localhost",
                                  false,
                                  -1,
                                  "localhost",
                                  -1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A resolver that answers only when the test tells it to.
class TFakeLookup final : public IHostLookup {
 public:
  // Only records the host and keeps the answer; nothing is called until AnswerAll.
  void Start(const std::string& Host, TAnswer Answer) override {
    Asked.push_back(Host);
    Pending.push_back(std::move(Answer));
  }
  // The pending list is moved out first, so an answer that starts a new lookup adds to a fresh
  // list, not to the one being walked. Every answer carries the loopback address.
  void AnswerAll(bool Found) {
    auto answers = std::move(Pending);
    Pending.clear();
    for (const TAnswer& a : answers) a(Found, in_addr{htonl(INADDR_LOOPBACK)});
  }
  Strings Asked;
  std::vector<TAnswer> Pending;
};

// A host name is looked up with the GUI running, for at most the connect
// time-out of the link's clock: a GUI timer steps that clock and counts its
// ticks. The lookup answers at a given tick or never.
TEST(DeviceLinkLookup, AHostNameIsWaitedForWithTheGuiRunningAndAtMostTheConnectTimeOut) {
  // Ticks is how many timer ticks Connect may take. Never answering costs the full 10; an answer
  // at tick 3, found or not, ends the wait there.
  struct TCase {
    const char* Name;
    int AnswerAtTick;  // 0: never
    bool Found;
    bool Result;
    int Ticks;  // the ticks Connect took
  } cases[] = {
      {"never answers", 0, false, false, 10},
      {"found at the third tick", 3, true, true, 3},
      {"not found at the third tick", 3, false, false, 3},
  };
  constexpr uint64_t kTickMs = 50;  // 10 ticks: the 500 ms connect time-out
  // Each case builds its own library, clock, resolver, listener and link, so nothing carries over.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeUsbLib lib;
    TFakeClock clock;
    TFakeLookup lookup;
    TListener tcp;
    TDeviceLink link(lib, clock);
    link.SetHostLookup(lookup);
    std::vector<bool> colours;
    link.OnConnectedChanged = [&](bool Up) { colours.push_back(Up); };
    // A USB link is opened first, so the case can check that a TCP connect closes it whatever its
    // result.
    ASSERT_TRUE(link.Connect("VARN41", true, 19200, false));
    int ticks = 0;
    QTimer timer;
    // Connect keeps the GUI running while it waits, so this timer fires during it. Each tick steps
    // the link's clock by 50 ms, so the time-out is counted in ticks, not in wall time.
    QObject::connect(&timer, &QTimer::timeout, [&] {
      ++ticks;
      clock.Advance(kTickMs);
      if (ticks == c.AnswerAtTick) lookup.AnswerAll(c.Found);
    });
    timer.start(1);
    const bool result = link.Connect("device.example", false, tcp.Port, false);
    timer.stop();
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(lookup.Asked, Strings{"device.example"});
    // A lookup that never answers ends the wait once the time-out has
    // passed, and not before; one that answers ends it then.
    EXPECT_GE(ticks, c.Ticks);
    EXPECT_LE(ticks, c.Ticks + 1);
    EXPECT_EQ(link.Connected(), c.Result);
    EXPECT_EQ(link.idC().Connected(), c.Result);
    EXPECT_EQ(lib.OpenHandle(), 0u) << "the USB link is closed either way";
    EXPECT_EQ(link.STarget(), "device.example");
    EXPECT_EQ(colours.back(), c.Result);
    // An answer that comes after the wait changes nothing.
    lookup.AnswerAll(true);
    GuiThread::ProcessMessages();
    EXPECT_EQ(link.Connected(), c.Result);
    link.Shutdown();
  }
}

// The USB flag wins over a name that looks like a port.
TEST_F(DeviceLink, UsbFlagWithADevicePathAsksTheLibraryForThatSerial) {
  // The USB flag sends even a pty path to the library as a serial number. The open fails there,
  // and the serial port is never opened.
  TTestPty pty;
  EXPECT_FALSE(link.Connect(pty.Slave, true, 9600, false));
  EXPECT_EQ(lib.Calls(), (Strings{"OpenBySerial(" + pty.Slave + ")", "SetTimeouts(0,2,2)"}));
  EXPECT_FALSE(link.cPort().Connected());
}

// A target and the exact EConvertError text Connect must throw for it.
struct TBadComCase {
  const char* Target;
  const char* Message;
};

void PrintTo(const TBadComCase& C, std::ostream* Os) { *Os << '"' << C.Target << '"'; }

class LinkBadCom : public DeviceLink, public ::testing::WithParamInterface<TBadComCase> {};

// The first connect opens a working TCP link, so the case can check that the throwing connect
// closes it.
TEST_P(LinkBadCom, ANonIntegerPortNumberThrowsAfterClosingTheLink) {
  TListener tcp;
  ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port, false));
  try {
    // The return value is ignored; only the exception matters.
    link.Connect(GetParam().Target, false, 9600, false);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), GetParam().Message);
  }
  EXPECT_FALSE(link.idC().Connected());  // the previous transport is closed
  EXPECT_FALSE(link.Connected());
  EXPECT_FALSE(link.tmrReadCPORT().Enabled());
  // The boxes keep what the last completed connect wrote.
  EXPECT_EQ(link.STarget(), "127.0.0.1");
  EXPECT_EQ(link.BaudUsed(), tcp.Port);
  EXPECT_FALSE(colours.back());
}

// The message quotes what follows the first three letters, matched in any case: "7 " fails on its
// trailing blank, "cast.example" is not a number, 99999999999 is too large, and a sign alone has
// no digits.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkBadCom,
    ::testing::Values(TBadComCase{"COM", "'' is not a valid integer value"},
                      TBadComCase{"COM7 ", "'7 ' is not a valid integer value"},
                      TBadComCase{"Comcast.example", "'cast.example' is not a valid integer value"},
                      TBadComCase{"COM99999999999", "'99999999999' is not a valid integer value"},
                      TBadComCase{"COM+", "'+' is not a valid integer value"}));

// COM n maps to /dev/ttyS(n-1): 7 gives 6, +3 gives 2, 12 gives 11. Connect's result is ignored
// because those devices may not exist; only the path the port took is checked.
TEST_F(DeviceLink, PortNumbersTakeLeadingBlanksAndASign) {
  struct {
    const char* Target;
    const char* Path;
  } cases[] = {{"COM 7", "/dev/ttyS6"}, {"cOm+3", "/dev/ttyS2"}, {"COM12", "/dev/ttyS11"}};
  for (auto c : cases) {
    link.Connect(c.Target, false, 9600, false);
    EXPECT_EQ(link.cPort().PortPath(), c.Path) << c.Target;
  }
}

// Disconnect succeeds with nothing open, and again after closing. The TCP connect must first close
// the open USB handle.
TEST_F(DeviceLink, ConnectClosesTheCurrentTransportFirstAndDisconnectAlwaysSucceeds) {
  EXPECT_TRUE(link.Disconnect());
  ASSERT_TRUE(link.Connect("VARN41", true, 19200, false));
  TListener tcp;
  ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port, false));
  EXPECT_EQ(lib.OpenHandle(), 0u);
  EXPECT_FALSE(link.FTD().Connected());
  EXPECT_TRUE(link.Disconnect());
  EXPECT_FALSE(link.Connected());
  EXPECT_FALSE(link.tmrReadLan().Enabled());
  EXPECT_TRUE(link.Disconnect());
}

// ---- writing ----

TEST_F(DeviceLink, WritesGoThroughTheCurrentTransportOnly) {
  // Before any connect, none of the three writes goes anywhere.
  const Bytes frame = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
  EXPECT_FALSE(link.WriteUSB(frame.data(), 7));
  EXPECT_FALSE(link.WriteCOM(frame.data(), 7));
  EXPECT_FALSE(link.WriteLan(frame.data(), 7));

  ASSERT_TRUE(link.Connect("VARN41", true, 19200, false));
  // Two zeros go ahead of the frame, so 2 + 7 = 9 bytes are written. With 2047 bytes, 2049 exceeds
  // the 2048-byte buffer, so the write is refused whole and the count stays 9.
  link.Usb().nFirstTxZeros = 2;
  EXPECT_TRUE(link.WriteUSB(frame.data(), 7));
  EXPECT_EQ(lib.Written(), (Bytes{0, 0, 0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55}));
  // Zeros and frame together must fit the transmit buffer.
  Bytes big(2047);
  EXPECT_FALSE(link.WriteUSB(big.data(), 2047));
  EXPECT_EQ(lib.Written().size(), 9u);
  link.Usb().nFirstTxZeros = 0;

  // Once the link is serial, WriteCOM reaches the pty and the USB library gets nothing more.
  TTestPty pty;
  ASSERT_TRUE(link.Connect(pty.Slave, false, 9600, false));
  EXPECT_TRUE(link.WriteCOM(frame.data(), 7));
  EXPECT_EQ(pty.Read(7), frame);
  EXPECT_EQ(lib.Written().size(), 9u);
}

// Nobody reads the pty, so its buffer fills and a write runs out its 100 ms output time-out. Up to
// 2000 tries of 2048 bytes are allowed to reach that point.
TEST_F(DeviceLink, SerialShortWriteFailsAndLeavesThePortOpen) {
  TTestPty pty;
  ASSERT_TRUE(link.Connect(pty.Slave, false, 9600, false));
  link.cPort().SetOutputTimeout(100);
  Bytes big(2048);
  bool failed = false;
  for (int i = 0; i < 2000 && !failed; ++i) failed = !link.WriteCOM(big.data(), 2048);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(link.Connected());
}

// Linger on with a zero time makes close reset the connection. Writes are retried with 2 ms pauses
// until the reset is noticed, and that failure must bring the link down.
TEST_F(DeviceLink, ATcpWriteThatFailsClosesTheConnection) {
  TListener tcp;
  ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port, false));
  ASSERT_TRUE(tcp.Accept());
  // A reset by the peer: the next writes fail.
  linger l{1, 0};
  ::setsockopt(tcp.Client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  tcp.CloseClient();
  const Bytes frame(7, 0x11);
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    failed = !link.WriteLan(frame.data(), 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(link.Connected());
}

// The calls are cleared after the connect, so only the two line settings are left to compare. Over
// TCP the setting is refused.
TEST_F(DeviceLink, DtrAndRtsReachOnlyAnOpenUsbDevice) {
  EXPECT_FALSE(link.SetDTR(true));
  ASSERT_TRUE(link.Connect("VARN41", true, 19200, false));
  lib.ClearCalls();
  EXPECT_TRUE(link.SetDTR(true));
  EXPECT_TRUE(link.SetRTS(false));
  EXPECT_EQ(lib.Calls(), (Strings{"SetDtr(1)", "SetRts(0)"}));
  TListener tcp;
  ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port, false));
  EXPECT_FALSE(link.SetDTR(false));
}

// ---- receiving ----

TEST_F(DeviceLink, FiveThousandUsbBytesReachTheParserAs2048_2048_904) {
  // The fake library holds all 5000 bytes at once; the GUI pumping drives the USB receive path
  // until every byte has reached the parser.
  ASSERT_TRUE(link.Connect("VARN41", true, 19200, false));
  const Bytes data = Pattern(5000);
  lib.PushRx(data);
  ASSERT_TRUE(PumpUntil([&] { return Received().size() >= 5000; }));
  ExpectChunks2048_2048_904(data);
}

TEST_F(DeviceLink, FiveThousandTcpBytesArriveOnThreeTicksInOrder) {
  TListener tcp;
  ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port, false));
  ASSERT_TRUE(tcp.Accept());
  const Bytes data = Pattern(5000);
  tcp.Send(data);
  // The client's input buffer is filled first by polling CheckForDataOnSource. Then three direct
  // calls of the read handler must each hand on at most 2048 bytes.
  ASSERT_TRUE(WaitFor([&] {
    link.idC().CheckForDataOnSource();
    return link.idC().InputSize() >= 5000;
  }));
  for (int i = 0; i < 3; ++i) link.tmrReadLanTimer();
  ExpectChunks2048_2048_904(data);
  // Reading everything out does not stop the TCP watch.
  EXPECT_TRUE(link.tmrReadLan().Enabled());
}

// The peer sends three bytes and closes at once. Those bytes must reach the parser before the link
// is reported down.
TEST_F(DeviceLink, TheTcpPeerClosingEndsTheLinkAfterItsLastBytes) {
  TListener tcp;
  ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port, false));
  ASSERT_TRUE(tcp.Accept());
  tcp.Send({1, 2, 3});
  tcp.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return !link.Connected(); }));
  EXPECT_EQ(Received(), (Bytes{1, 2, 3}));
  EXPECT_FALSE(link.tmrReadLan().Enabled());
  EXPECT_FALSE(colours.back());
}

// The serial and TCP paths run when their descriptor has bytes, not on a
// clock: connected and idle they make no calls, and bytes that come are
// handed on without anyone driving a tick.
TEST_F(DeviceLink, ReceivePathsRunOnlyWhenBytesCome) {
  TTestPty pty;
  TListener tcp;
  // Watch refers to the link's own descriptor watch, so wrapping OnReady counts every run of that
  // receive path.
  struct TWay {
    const char* Name;
    std::function<bool()> Connect;
    std::function<void(const Bytes&)> Send;
    TFdWatch& Watch;
  } ways[] = {
      {"serial", [&] { return link.Connect(pty.Slave, false, 115200, false); },
       [&](const Bytes& B) { pty.Write(B); }, link.tmrReadCPORT()},
      {"tcp", [&] { return link.Connect("127.0.0.1", false, tcp.Port, false) && tcp.Accept(); },
       [&](const Bytes& B) { tcp.Send(B); }, link.tmrReadLan()},
  };
  for (TWay& way : ways) {
    SCOPED_TRACE(way.Name);
    chunks.clear();
    ASSERT_TRUE(way.Connect());
    int calls = 0;
    // The original handler is copied so the wrapper can call it and it can be put back after the
    // case.
    const auto path = way.Watch.OnReady;
    way.Watch.OnReady = [&] {
      ++calls;
      path();
    };
    // The condition is never true, so this only pumps the GUI for 200 ms; the false result is
    // expected.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(calls, 0);
    way.Send({0xC0, 0x03, 0x01});
    ASSERT_TRUE(PumpUntil([&] { return Received().size() == 3; }));
    // Three bytes may come in up to three pieces, so at most three runs are allowed.
    EXPECT_LE(calls, 3);
    way.Watch.OnReady = path;
  }
}

// An answer procedure that opens a modal window (a nested event loop) runs
// once the read that brought its reply is over: the rest of that read is
// parsed first, and inside the modal loop the link goes on receiving, one
// read at a time, never inside another.
struct TNestedAnswerCase {
  // Name is the test name suffix; Usb chooses the USB link, otherwise TCP to the listener.
  const char* Name;
  bool Usb;
};
void PrintTo(const TNestedAnswerCase& C, std::ostream* Os) { *Os << C.Name; }

class LinkNestedAnswer : public DeviceLink,
                         public ::testing::WithParamInterface<TNestedAnswerCase> {};

// A reply from device 1 to Cmd with the one data byte 0x5A. The buffer has kMaxFrame room and is
// cut to the length BuildReplyFrame returns.
Bytes ReplyFrame(uint8_t Cmd) {
  TIOCmd c;
  c.NDev = 1;
  c.Cmd = Cmd;
  c.Size = 1;
  c.Data[0] = 0x5A;
  Bytes f(kMaxFrame);
  f.resize(static_cast<size_t>(BuildReplyFrame(c, f.data())));
  return f;
}

TEST_P(LinkNestedAnswer, RunsAfterTheReadAndKeepsReceivingInItsModalLoop) {
  const bool usb = GetParam().Usb;
  TListener tcp;
  if (usb) {
    ASSERT_TRUE(link.Connect("VARN41", true, 19200, false));
  } else {
    ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port, false));
    ASSERT_TRUE(tcp.Accept());
  }
  auto send = [&](const Bytes& B) {
    if (usb)
      lib.PushRx(B);
    else
      tcp.Send(B);
  };
  Strings events;
  bool lateFrame = false;
  // Replaces the recording hook, so each read shows as one "read" event. ProcDefCallBack logs
  // every parsed frame, the reply to the request included.
  link.OnRxChunk = [&](const uint8_t*, int) { events.push_back("read"); };
  link.Queue().ProcDefCallBack = [&](TIOCmd& F) {
    events.push_back("frame " + std::to_string(F.Cmd));
    if (F.Cmd == 9) lateFrame = true;
  };
  bool answered = false;
  TIOCmd cmd;
  cmd.NDev = 1;
  cmd.Cmd = 2;
  cmd.Ansf = true;
  cmd.TOut = 3000;
  ASSERT_TRUE(link.SendTurn(
      cmd,
      [&](TIOCmd A) {
        events.push_back(A.Result ? "answer" : "no answer");
        // The modal window: its own event loop, while the device sends more.
        send(ReplyFrame(9));
        QEventLoop modal;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &modal, [&] {
          if (lateFrame) modal.quit();
        });
        look.start(1);
        QTimer::singleShot(3000, &modal, &QEventLoop::quit);
        modal.exec();
        events.push_back("answer done");
        answered = true;
      },
      false));
  // The request is out: its reply and another frame come in one piece.
  ASSERT_TRUE(PumpUntil([&] { return usb ? lib.Written().size() >= 7 : true; }));
  if (!usb) {
    ASSERT_EQ(tcp.Recv(7).size(), 7u);
  }
  // Frames 2 and 4 travel in one piece, so a single read holds both, and the answer must wait
  // until frame 4 is parsed.
  Bytes piece = ReplyFrame(2);
  const Bytes other = ReplyFrame(4);
  piece.insert(piece.end(), other.begin(), other.end());
  send(piece);
  ASSERT_TRUE(PumpUntil([&] { return answered; }, 6000));
  // One read parses frames 2 and 4 before the answer runs. The second read, inside the modal loop,
  // brings frame 9 before the answer ends.
  EXPECT_EQ(events, (Strings{"read", "frame 2", "frame 4", "answer", "read", "frame 9",
                             "answer done"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, LinkNestedAnswer,
                         ::testing::Values(TNestedAnswerCase{"Usb", true},
                                           TNestedAnswerCase{"Tcp", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Unlike the three-tick test, nobody calls the read handler: the bytes beyond 2048 must be
// delivered on turns the link starts itself.
TEST_F(DeviceLink, TcpBytesBeyond2048FollowOnTheNextTurnsByThemselves) {
  TListener tcp;
  ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port, false));
  ASSERT_TRUE(tcp.Accept());
  const Bytes data = Pattern(5000);
  tcp.Send(data);  // on loopback all of it is waiting before the first turn
  ASSERT_TRUE(PumpUntil([&] { return Received().size() >= 5000; }));
  ExpectChunks2048_2048_904(data);
}

// A connection closed outside the GUI thread (a failing write in the queue
// thread) while the TCP receive path still watches it: the peer sees the
// end at once, and the GUI thread finds the link down at its next turn.
TEST_F(DeviceLink, ATcpLinkClosedInAnotherThreadEndsForThePeerAndTheWatchAlike) {
  TListener tcp;
  ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port, false));
  ASSERT_TRUE(tcp.Accept());
  // Disconnect runs on another thread and is joined, so the socket is already closed when the peer
  // polls.
  std::thread([&] { link.Disconnect(); }).join();
  pollfd p{tcp.Client, POLLIN, 0};
  // Readable within two seconds, then recv returns 0, which is end of stream rather than data.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  uint8_t b;
  EXPECT_EQ(::recv(tcp.Client, &b, 1, 0), 0) << "end of stream";
  // The GUI thread then finds the link down and disables its watch.
  ASSERT_TRUE(PumpUntil([&] { return !link.tmrReadLan().Enabled(); }));
  EXPECT_FALSE(link.Connected());
  EXPECT_FALSE(colours.back());
}

TEST_F(DeviceLink, SerialBytesArriveInOrderInPiecesOfAtMost2048) {
  TTestPty pty;
  ASSERT_TRUE(link.Connect(pty.Slave, false, 115200, false));
  // Packet sizes above the buffer make the driver's buffer larger than
  // the parser's pieces: the link still cuts them.
  link.cPort().SetPacketSize(3000);
  ASSERT_GT(link.cPort().ReceiveBufferSize(), 2048u);
  link.cPort().SetPacketSize(-1);
  const Bytes data = Pattern(20000);
  // The writer thread feeds 20000 bytes while this thread drives the read handler directly, so
  // reads happen while data is still arriving.
  std::thread writer([&] { pty.Write(data); });
  ASSERT_TRUE(WaitFor(
      [&] {
        link.tmrReadCPORTTimer();
        return Received().size() >= data.size();
      },
      5000));
  writer.join();
  EXPECT_EQ(Received(), data);
  for (auto& c : chunks) EXPECT_LE(c.size(), 2048u);
}

TEST_F(DeviceLink, AVanishedSerialPortTurnsTheLinkDown) {
  TTestPty pty;
  ASSERT_TRUE(link.Connect(pty.Slave, false, 9600, false));
  // Closing the master side makes the port vanish; the link must close its handle and report down.
  pty.CloseMaster();
  ASSERT_TRUE(PumpUntil([&] { return !link.Connected(); }));
  EXPECT_EQ(link.cPort().ComHandle(), -1);
  EXPECT_FALSE(colours.back());
}

TEST_F(DeviceLink, AnUnpluggedUsbDeviceTurnsTheLinkDown) {
  ASSERT_TRUE(link.Connect("VARN41", true, 19200, false));
  // Every later queue query fails with USB_IO_ERROR, as an unplugged device would.
  lib.QueueError = USB_IO_ERROR;
  ASSERT_TRUE(PumpUntil([&] { return !link.Connected(); }));
}

// A serial write that waits for room holds the transport for seconds; the
// link's state is told at once all the same. The write ends only when the
// line goes away after Connected returned (it would give up, leaving the
// port open, if Connected had waited for it).
TEST_F(DeviceLink, ConnectedNeverWaitsForAWriteInProgress) {
  TTestPty pty;
  ASSERT_TRUE(link.Connect(pty.Slave, false, 9600, false));
  // A 3000 ms output time-out and a 1 MiB write keep the writer thread inside WriteCOM for a long
  // time.
  link.cPort().SetOutputTimeout(3000);
  const Bytes big(1 << 20, 0x5A);
  std::thread writer([&] { link.WriteCOM(big.data(), static_cast<int>(big.size())); });
  pollfd p{pty.Master, POLLIN, 0};
  // Bytes arriving on the master show the write has begun before Connected is asked.
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the write never started";
  EXPECT_TRUE(link.Connected());
  // Closing the master ends the write. The port must then be closed, which shows the write was
  // still going after Connected returned.
  pty.CloseMaster();
  writer.join();
  EXPECT_FALSE(link.cPort().Connected()) << "the write had given up before Connected returned";
}

// ---- binary exchange log ----

TEST_F(DeviceLink, ALogStartsBeforeTheTransportAndNeverStopsTheConnect) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // The log folder lies under a temporary directory removed at the end of the test.
  link.LogDir = (tmp.path() + "/~Log").toStdString();
  ASSERT_TRUE(link.Connect("VARN41", true, 19200, true));
  EXPECT_TRUE(link.FWrLog());
  const QFileInfo file(QString::fromStdString(link.LogFileName()));
  EXPECT_TRUE(file.exists());
  // A new log file starts empty; the name must match two-digit groups separated by dots and a
  // blank, ending in .log.
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(file.absolutePath(), tmp.path() + "/~Log");
  EXPECT_TRUE(QRegularExpression(R"(^\d\d\.\d\d\.\d{4} \d\d\.\d\d\.\d\d\.log$)")
                  .match(file.fileName())
                  .hasMatch())
      << file.fileName().toStdString();
  // 48 bytes: 1, 2, 3, then zeros. The file must grow by exactly that.
  const uint8_t rec[48] = {1, 2, 3};
  EXPECT_TRUE(link.AppendLog(rec, 48));
  EXPECT_EQ(QFileInfo(file.filePath()).size(), 48);

  // A log folder that can't be made: no log, said once as a failed write
  // is, and the link opens all the same.
  QFile blocker(tmp.path() + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  link.LogDir = (tmp.path() + "/file/~Log").toStdString();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(link.Connect("VARN41", true, 19200, true));
  EXPECT_FALSE(link.FWrLog());
  EXPECT_FALSE(link.AppendLog(rec, 48));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string said = "varnosk: exchange log " + link.LogDir + "/";
  ASSERT_NE(err.find(said), std::string::npos) << err;
  // A second search from just past the first match must find nothing, so the message appears only
  // once.
  EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << "said once: " << err;
  EXPECT_NE(err.find("the log is off"), std::string::npos) << err;

  // Connecting with the log flag off leaves the log off.
  EXPECT_TRUE(link.Connect("VARN41", true, 19200, false));
  EXPECT_FALSE(link.FWrLog());
}

// ---- threads ----

TEST_F(DeviceLink, WritesFromAnotherThreadNeverMeetATransportBeingReplaced) {
  TListener tcp;
  TTestPty pty;
  // The mutex guards told, since a state change reported from the writer thread would otherwise
  // write to it at the same time.
  std::mutex mu;
  std::vector<std::thread::id> told;
  link.OnConnectedChanged = [&](bool) {
    std::lock_guard<std::mutex> lk(mu);
    told.push_back(std::this_thread::get_id());
  };
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  // Hammers every write and Connected while the main thread keeps replacing the transport. Failed
  // writes are expected and ignored.
  std::thread writer([&] {
    const Bytes frame = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
    while (!stop) {
      link.WriteUSB(frame.data(), 7);
      link.WriteCOM(frame.data(), 7);
      link.WriteLan(frame.data(), 7);
      link.Connected();
      ++writes;
    }
  });
  // Keeps reading the pty so serial writes never block on a full buffer.
  std::thread drain([&] {
    // Keep the pty's buffer from filling.
    while (!stop) pty.Read(4096, 5);
  });
  // Until both sides had their turns many times over.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // At least 200 turns and 200 writer passes, unless five seconds pass first. The turns cycle
  // through USB, TCP, serial and disconnect.
  for (int i = 0; (i < 200 || writes < 200) && std::chrono::steady_clock::now() < end; ++i) {
    switch (i % 4) {
      case 0:
        link.Connect("VARN41", true, 19200, false);
        break;
      case 1:
        link.Connect("127.0.0.1", false, tcp.Port, false);
        break;
      case 2:
        link.Connect(pty.Slave, false, 9600, false);
        break;
      default:
        link.Disconnect();
        break;
    }
    // Delivers what was posted to the GUI thread each turn, state changes included.
    GuiThread::ProcessMessages();
  }
  stop = true;
  writer.join();
  drain.join();
  EXPECT_GE(writes, 200);
  // The link's state is told to the window only in the GUI thread, though
  // the writer asked for it too.
  std::lock_guard<std::mutex> lk(mu);
  ASSERT_FALSE(told.empty());
  // Every state change must have been reported on this, the GUI, thread.
  for (const auto& id : told) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
