// The simulated device alone: cost of one state poll inside the device, and
// the raw round trip of a state request over its TCP server and its
// pseudo-terminal, with plain descriptors on the host side. These are the
// floor under any measurement of the program's link against the simulator.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "sim/SimDevice.h"
#include "sim/SimPty.h"
#include "sim/SimTcpServer.h"

namespace {

const std::vector<uint8_t> kStateReq = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
constexpr size_t kStateReply = 2 * 13 + 3 + 7;

void BM_SimStatePollInProcess(benchmark::State& St) {
  TSimDevice dev;
  uint8_t buf[512];
  for (auto _ : St) {
    dev.Receive(kStateReq.data(), kStateReq.size());
    benchmark::DoNotOptimize(dev.TakeOutput(buf, sizeof buf));
  }
}
BENCHMARK(BM_SimStatePollInProcess);

// One request out, the whole reply in; false when the line failed.
bool RoundTrip(int Fd, uint8_t* Buf) {
  if (::write(Fd, kStateReq.data(), kStateReq.size()) != static_cast<ssize_t>(kStateReq.size()))
    return false;
  size_t got = 0;
  while (got < kStateReply) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = ::read(Fd, Buf + got, 512 - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void BM_SimTcpRoundTripRaw(benchmark::State& St) {
  TSimDevice dev;
  TSimTcpServer server(dev);
  if (!server.Start(0)) return St.SkipWithError("no server");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.Port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return St.SkipWithError("no connection");
  }
  uint8_t buf[512];
  for (auto _ : St)
    if (!RoundTrip(fd, buf)) St.SkipWithError("line failed");
  ::close(fd);
}
BENCHMARK(BM_SimTcpRoundTripRaw)->UseRealTime();

void BM_SimPtyRoundTripRaw(benchmark::State& St) {
  TSimDevice dev;
  TSimPty pty(dev);
  if (!pty.Start()) return St.SkipWithError("no pty");
  const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return St.SkipWithError("no slave");
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  uint8_t buf[512];
  for (auto _ : St)
    if (!RoundTrip(fd, buf)) St.SkipWithError("line failed");
  ::close(fd);
}
BENCHMARK(BM_SimPtyRoundTripRaw)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
