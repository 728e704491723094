// The simulated device served over TCP and over a pseudo-terminal, driven
// from the test side with raw sockets and a raw tty descriptor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "sim/SimPty.h"
#include "sim/SimTcpServer.h"
#include "tests/sim/SimTestUtil.h"

namespace {

const TBytes kVersionReq = {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55};
const TBytes kVersionRep = {0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55};
constexpr int kWaitMs = 3000;  // generous: other builds share the machine

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads until Want bytes arrived, the peer hung up, or TimeoutMs passed.
TBytes ReadFor(int Fd, size_t Want, int TimeoutMs) {
  TBytes got;
  const int64_t end = NowMs() + TimeoutMs;
  while (got.size() < Want) {
    const int64_t left = end - NowMs();
    if (left <= 0) break;
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    uint8_t buf[512];
    const ssize_t n = ::read(Fd, buf, std::min(sizeof buf, Want - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

void WriteAll(int Fd, const TBytes& Bytes) {
  size_t off = 0;
  while (off < Bytes.size()) {
    const ssize_t n = ::write(Fd, Bytes.data() + off, Bytes.size() - off);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
}

// True when the peer end is gone: a read gives end of file or an error.
bool WaitHangUp(int Fd, int TimeoutMs) {
  const int64_t end = NowMs() + TimeoutMs;
  while (NowMs() < end) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(end - NowMs())) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    uint8_t b;
    const ssize_t n = ::read(Fd, &b, 1);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// One way of reaching the device: start it, open the host end, reopen
// after a hang-up.
class TWay {
 public:
  virtual ~TWay() = default;
  virtual bool Start(TSimDevice& Dev) = 0;
  virtual int Open() = 0;  // host end, -1 on failure
};

class TTcpWay : public TWay {
 public:
  bool Start(TSimDevice& Dev) override {
    Server_ = std::make_unique<TSimTcpServer>(Dev);
    return Server_->Start(0) && Server_->Port() != 0;
  }
  int Open() override { return Open(0); }
  // RcvBuf > 0: the client's receive buffer, fixed at that size.
  int Open(int RcvBuf) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (RcvBuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &RcvBuf, sizeof RcvBuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Server_->Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  std::unique_ptr<TSimTcpServer> Server_;
};

class TPtyWay : public TWay {
 public:
  bool Start(TSimDevice& Dev) override {
    Pty_ = std::make_unique<TSimPty>(Dev);
    return Pty_->Start() && Pty_->SlavePath().rfind("/dev/", 0) == 0;
  }
  int Open() override {
    const int fd = ::open(Pty_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
  }
  std::unique_ptr<TSimPty> Pty_;
};

class SimTransport : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "Tcp")
      Way_ = std::make_unique<TTcpWay>();
    else
      Way_ = std::make_unique<TPtyWay>();
    ASSERT_TRUE(Way_->Start(Dev_));
    Fd_ = Way_->Open();
    ASSERT_GE(Fd_, 0);
  }
  void TearDown() override {
    if (Fd_ >= 0) ::close(Fd_);
    Way_.reset();  // stops the serving thread
  }
  TSimDevice Dev_;
  std::unique_ptr<TWay> Way_;
  int Fd_ = -1;
};

TEST_P(SimTransport, AnswersARequestSentInPieces) {
  WriteAll(Fd_, TBytes(kVersionReq.begin(), kVersionReq.begin() + 3));
  WriteAll(Fd_, TBytes(kVersionReq.begin() + 3, kVersionReq.end()));
  EXPECT_EQ(ReadFor(Fd_, 9, kWaitMs), kVersionRep);
  const auto log = Dev_.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Cmd, 0x01);
}

TEST_P(SimTransport, EveryByteValuePassesBothWays) {
  // Setup records carrying 0..255 go out, come back in the setup reads.
  for (int round = 0; round < 10; ++round) {
    TBytes setup(26);
    for (int i = 0; i < 26; ++i) setup[i] = static_cast<uint8_t>(round * 26 + i);
    WriteAll(Fd_, SimFrames::EncodeRequest(1, 0x06, setup));
    EXPECT_EQ(ReadFor(Fd_, 8, kWaitMs), (TBytes{0xC0, 0x03, 0x01, 0x01, 0x06, 0x00, 0x06, 0x55}))
        << "round " << round;
    WriteAll(Fd_, {0xF0, 0x0F, 0x01, 0x00, 0x04, 0x05, 0x55});
    const TBytes reply = ReadFor(Fd_, 33, kWaitMs);
    ASSERT_EQ(reply.size(), 33u) << "round " << round;
    EXPECT_EQ(TBytes(reply.begin() + 5, reply.begin() + 31), setup) << "round " << round;
  }
}

TEST_P(SimTransport, LateAndSplitRepliesArriveWhole) {
  Dev_.SetFault(0x01, {TSimFaultKind::Late, 1, 300});
  Dev_.SetFault(0x09, {TSimFaultKind::Split, 1, 3});
  const int64_t sent = NowMs();
  WriteAll(Fd_, kVersionReq);
  EXPECT_TRUE(ReadFor(Fd_, 1, 100).empty());
  EXPECT_EQ(ReadFor(Fd_, 9, kWaitMs), kVersionRep);
  EXPECT_GE(NowMs() - sent, 300);
  WriteAll(Fd_, {0xF0, 0x0F, 0x01, 0x00, 0x09, 0x08, 0x55});
  EXPECT_EQ(ReadFor(Fd_, 10, kWaitMs),
            (TBytes{0xC0, 0x03, 0x01, 0x03, 0x09, 0x01, 0x02, 0x03, 0x0B, 0x55}));
}

TEST_P(SimTransport, DisconnectFaultDropsTheLineAfterHalfAReply) {
  Dev_.SetFault(0x01, {TSimFaultKind::Disconnect});
  WriteAll(Fd_, kVersionReq);
  EXPECT_EQ(ReadFor(Fd_, 4, kWaitMs), (TBytes{0xC0, 0x03, 0x01, 0x02}));
  EXPECT_TRUE(WaitHangUp(Fd_, kWaitMs));
  ::close(Fd_);
  // The device can be reached again afterwards.
  Fd_ = Way_->Open();
  ASSERT_GE(Fd_, 0);
  WriteAll(Fd_, kVersionReq);
  EXPECT_EQ(ReadFor(Fd_, 9, kWaitMs), kVersionRep);
}

INSTANTIATE_TEST_SUITE_P(Ways, SimTransport, ::testing::Values("Tcp", "Pty"),
                         [](const auto& Info) { return std::string(Info.param); });

TEST(SimTcpServer, NewClientReplacesTheOldOne) {
  TSimDevice dev;
  TTcpWay way;
  ASSERT_TRUE(way.Start(dev));
  const int first = way.Open();
  ASSERT_GE(first, 0);
  WriteAll(first, kVersionReq);
  EXPECT_EQ(ReadFor(first, 9, kWaitMs), kVersionRep);
  const int second = way.Open();
  ASSERT_GE(second, 0);
  EXPECT_TRUE(WaitHangUp(first, kWaitMs));
  WriteAll(second, kVersionReq);
  EXPECT_EQ(ReadFor(second, 9, kWaitMs), kVersionRep);
  EXPECT_EQ(way.Server_->Connections(), 2);
  ::close(first);
  ::close(second);
}

TEST(SimTcpServer, ClientThatGoesLeavesNoOutputBehind) {
  TSimDevice dev;
  TTcpWay way;
  ASSERT_TRUE(way.Start(dev));
  const int fd = way.Open();
  ASSERT_GE(fd, 0);
  dev.SetFault(0x01, {TSimFaultKind::Late, 1, 300});
  WriteAll(fd, kVersionReq);
  ASSERT_TRUE(ReadFor(fd, 1, 100).empty());
  ::close(fd);
  // The late reply had nobody to go to: it is dropped with the client
  // instead of staying due (which kept the serving thread waking every ms).
  const int64_t end = NowMs() + kWaitMs;
  while (dev.MsUntilDue() != -1 && NowMs() < end) ::usleep(10000);
  EXPECT_EQ(dev.MsUntilDue(), -1);
  ::usleep(400000);
  EXPECT_EQ(dev.MsUntilDue(), -1);
}

TEST(SimTcpServer, JunkGoesBetweenWholeRepliesAndNeverStartsAFrame) {
  TSimDevice dev;
  TTcpWay way;
  ASSERT_TRUE(way.Start(dev));
  const int fd = way.Open();
  ASSERT_GE(fd, 0);
  way.Server_->SetJunkRate(200000);
  const TBytes junk = ReadFor(fd, 20000, kWaitMs);
  ASSERT_EQ(junk.size(), 20000u) << "junk comes by itself";
  EXPECT_EQ(std::count(junk.begin(), junk.end(), 0xC0), 0);
  // Requests amid the junk: every reply arrives in one piece, also one that
  // the device sends in pieces.
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 1) dev.SetFault(0x01, {TSimFaultKind::Split, 1, 3});
    WriteAll(fd, kVersionReq);
    TBytes got;
    auto start = got.end();
    const int64_t end = NowMs() + kWaitMs;
    while (NowMs() < end) {
      const TBytes more = ReadFor(fd, 4096, 20);
      got.insert(got.end(), more.begin(), more.end());
      start = std::find(got.begin(), got.end(), 0xC0);
      if (got.end() - start >= 9) break;
    }
    ASSERT_GE(got.end() - start, 9) << "request " << i;
    EXPECT_EQ(TBytes(start, start + 9), kVersionRep) << "request " << i;
    EXPECT_EQ(std::count(start + 1, got.end(), 0xC0), 0) << "request " << i;
  }
  EXPECT_EQ(dev.Requests().size(), 20u);
  EXPECT_GE(way.Server_->JunkSent(), 20000u);
  // Switched off: once what is on its way has come, replies come alone.
  way.Server_->SetJunkRate(0);
  while (!ReadFor(fd, 65536, 200).empty()) {
  }
  WriteAll(fd, kVersionReq);
  EXPECT_EQ(ReadFor(fd, 10, 500), kVersionRep);
  ::close(fd);
}

namespace {

// The most the kernel lets a TCP sender queue (tcp_wmem's maximum).
size_t MaxSendQueue() {
  size_t min = 0, def = 0, max = 0;
  std::ifstream f("/proc/sys/net/ipv4/tcp_wmem");
  if (!(f >> min >> def >> max)) max = 16u << 20;
  return max;
}

}  // namespace

// A client that stopped reading while a reply still waits for room (its
// line full, as under a flood of junk) does not keep Stop waiting.
TEST(SimTcpServer, StopsWhileAReplyWaitsForRoom) {
  TSimDevice dev;
  TTcpWay way;
  ASSERT_TRUE(way.Start(dev));
  const int fd = way.Open(4096);
  ASSERT_GE(fd, 0);
  // More bytes ahead of the reply than the line holds: once the first of
  // them has come, the serving thread waits for room until the end.
  const int noise = static_cast<int>(MaxSendQueue()) + (1 << 20);
  dev.SetFault(0x01, {TSimFaultKind::NoiseBefore, 1, noise});
  WriteAll(fd, kVersionReq);
  ASSERT_EQ(ReadFor(fd, 1, 60000).size(), 1u);
  auto stopped = std::async(std::launch::async, [&] { way.Server_->Stop(); });
  const bool done = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(done) << "Stop waited for a client that does not read";
  ::close(fd);  // frees a stuck serving thread, so that the test ends
  stopped.wait();
}

TEST(SimTcpServer, StartsAgainAfterStop) {
  TSimDevice dev;
  TSimTcpServer server(dev);
  ASSERT_TRUE(server.Start(0));
  EXPECT_FALSE(server.Start(0));  // already running
  server.Stop();
  server.Stop();
  ASSERT_TRUE(server.Start(0));
  EXPECT_NE(server.Port(), 0);
}

TEST(SimPty, LineIsRawBeforeTheProgramTouchesIt) {
  TSimDevice dev;
  TSimPty pty(dev);
  ASSERT_TRUE(pty.Start());
  const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::isatty(fd));
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  // Unread bytes that would mean something to a cooked line.
  WriteAll(fd, kVersionReq);
  EXPECT_EQ(ReadFor(fd, 9, kWaitMs), kVersionRep);
  ::close(fd);
}

TEST(SimPty, HangUpOpensAFreshLine) {
  TSimDevice dev;
  TPtyWay way;
  ASSERT_TRUE(way.Start(dev));
  const int fd = way.Open();
  ASSERT_GE(fd, 0);
  dev.SetFault(0x02, {TSimFaultKind::Disconnect});
  WriteAll(fd, {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55});
  EXPECT_TRUE(WaitHangUp(fd, kWaitMs));
  EXPECT_EQ(way.Pty_->HangUps(), 1);
  ::close(fd);
  const int again = way.Open();
  ASSERT_GE(again, 0);
  WriteAll(again, kVersionReq);
  EXPECT_EQ(ReadFor(again, 9, kWaitMs), kVersionRep);
  ::close(again);
}

TEST(SimPty, ReopenedLineStartsClean) {
  TSimDevice dev;
  TPtyWay way;
  ASSERT_TRUE(way.Start(dev));
  int fd = way.Open();
  ASSERT_GE(fd, 0);
  // Half a request, then the program closes the port and comes back later
  // (the program retries after a second; a fifth of that is plenty here).
  WriteAll(fd, TBytes(kVersionReq.begin(), kVersionReq.begin() + 4));
  ::usleep(20000);
  ::close(fd);
  ::usleep(200000);
  fd = way.Open();
  ASSERT_GE(fd, 0);
  // Its tail must not complete the old frame; a whole request is answered.
  WriteAll(fd, {0x01, 0x00, 0x55});
  EXPECT_TRUE(ReadFor(fd, 1, 200).empty());
  WriteAll(fd, kVersionReq);
  EXPECT_EQ(ReadFor(fd, 9, kWaitMs), kVersionRep);
  ::close(fd);
}

}  // namespace
