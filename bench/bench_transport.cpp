// The device link against the simulated device: the round trip of one
// state request through the whole link (queue → transport → device →
// receive path → parser → answer) beside the raw round trip of the same
// bytes over the same kind of socket or pseudo-terminal without our code,
// and the process's CPU use while the link idles connected.
//
// Each round-trip benchmark reports, from one run: raw_median_us,
// link_median_us and ratio (link / raw), and the 99th percentiles
// raw_p99_us and link_p99_us (a tail in the raw figure too is the
// machine's, not the link's). For USB the raw round trip is the simulated
// library's own write, wait and read. The idle benchmark reports
// cpu_percent (of one core) over 10 s.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "link/DeviceLink.h"
#include "platform/GuiThread.h"
#include "sim/SimDevice.h"
#include "sim/SimPty.h"
#include "sim/SimTcpServer.h"
#include "sim/SimUsbLib.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<uint8_t> kStateReq = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
constexpr size_t kStateReply = 2 * 13 + 3 + 7;
constexpr int kRawSamples = 500;

enum TWay { kTcp = 0, kPty = 1, kUsb = 2 };

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

double P99(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, V.size() * 99 / 100)];
}

// The same exchange straight through the simulated USB library.
bool RawUsbRoundTrip(IUsbSerialLib& Lib, TUsbHandle H) {
  uint32_t n = 0;
  if (Lib.Write(H, kStateReq.data(), static_cast<uint32_t>(kStateReq.size()), &n) != USB_OK)
    return false;
  uint8_t buf[512];
  size_t got = 0;
  while (got < kStateReply) {
    uint32_t waiting = 0;
    if (Lib.WaitForRx(H, 1000, &waiting) != USB_OK || waiting == 0) return false;
    if (Lib.Read(H, buf, std::min<uint32_t>(waiting, sizeof buf), &n) != USB_OK) return false;
    got += n;
  }
  return true;
}

// One request out, the whole reply in.
bool RawRoundTrip(int Fd) {
  if (::write(Fd, kStateReq.data(), kStateReq.size()) != static_cast<ssize_t>(kStateReq.size()))
    return false;
  uint8_t buf[512];
  size_t got = 0;
  while (got < kStateReply) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    const ssize_t n = ::read(Fd, buf + got, sizeof buf - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

int RawTcp(uint16_t Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int RawPty(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// The raw round trips first on a connection of their own, then the link's
// on the same server: the device serves one host at a time.
void BM_StateRoundTrip(benchmark::State& St) {
  const int way = static_cast<int>(St.range(0));
  TSimDevice dev;
  dev.FreezeLevels(true);
  TSimTcpServer tcp(dev);
  TSimPty pty(dev);
  std::vector<double> raw;
  if (way == kTcp) {
    if (!tcp.Start(0)) return St.SkipWithError("no TCP server");
    const int fd = RawTcp(tcp.Port());
    for (int i = 0; i < kRawSamples && fd >= 0; ++i) {
      const auto t0 = Clock::now();
      if (!RawRoundTrip(fd)) break;
      raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    ::close(fd);
  } else if (way == kUsb) {
    TSimUsbLib lib(dev);
    TUsbHandle h = 0;
    if (lib.OpenBySerial("VARN41", &h) != USB_OK) return St.SkipWithError("no USB device");
    for (int i = 0; i < kRawSamples; ++i) {
      const auto t0 = Clock::now();
      if (!RawUsbRoundTrip(lib, h)) break;
      raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    lib.Close(h);
  } else {
    if (!pty.Start()) return St.SkipWithError("no pty");
    const int fd = RawPty(pty.SlavePath());
    for (int i = 0; i < kRawSamples && fd >= 0; ++i) {
      const auto t0 = Clock::now();
      if (!RawRoundTrip(fd)) break;
      raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    ::close(fd);
  }
  if (raw.size() != kRawSamples) return St.SkipWithError("raw round trip failed");

  TSimUsbLib usb(dev);
  TDeviceLink link(usb);
  const bool up = way == kTcp   ? link.Connect("127.0.0.1", false, tcp.Port(), false)
                  : way == kUsb ? link.Connect("VARN41", true, 19200, false)
                                : link.Connect(pty.SlavePath(), false, 115200, false);
  if (!up) return St.SkipWithError("link did not connect");
  std::vector<double> ours;
  for (auto _ : St) {
    TIOCmd cmd;
    cmd.NDev = 1;
    cmd.Cmd = 0x02;
    cmd.Ansf = true;
    const auto t0 = Clock::now();
    const bool ok = link.SendAndWait(cmd);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (!ok) return St.SkipWithError("no answer");
    ours.push_back(us);
    St.SetIterationTime(us / 1e6);
  }
  const double rm = Median(raw);
  const double lm = Median(ours);
  St.counters["raw_median_us"] = rm;
  St.counters["link_median_us"] = lm;
  St.counters["ratio"] = rm > 0 ? lm / rm : 0;
  St.counters["raw_p99_us"] = P99(raw);
  St.counters["link_p99_us"] = P99(ours);
  link.Shutdown();
}
BENCHMARK(BM_StateRoundTrip)
    ->ArgName("way")
    ->Arg(kTcp)
    ->Arg(kPty)
    ->Arg(kUsb)
    ->UseManualTime()
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Connected and idle for 10 s with the GUI loop running: the read timers,
// the USB reader and the queue thread must not keep a core busy. The
// simulator's own server threads are in the figure too (they wait on poll).
void BM_IdleConnectedCpu(benchmark::State& St) {
  const int way = static_cast<int>(St.range(0));
  TSimDevice dev;
  TSimTcpServer tcp(dev);
  TSimPty pty(dev);
  TSimUsbLib usb(dev);
  TDeviceLink link(usb);
  bool up = false;
  if (way == kTcp) up = tcp.Start(0) && link.Connect("127.0.0.1", false, tcp.Port(), false);
  if (way == kPty) up = pty.Start() && link.Connect(pty.SlavePath(), false, 115200, false);
  if (way == kUsb) up = link.Connect("VARN41", true, 19200, false);
  if (!up) return St.SkipWithError("link did not connect");
  double pct = 0;
  for (auto _ : St) {
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    pct = 100.0 * (CpuSeconds() - c0) / wall;
  }
  St.counters["cpu_percent"] = pct;
  link.Shutdown();
}
BENCHMARK(BM_IdleConnectedCpu)
    ->ArgName("way")
    ->Arg(kTcp)
    ->Arg(kPty)
    ->Arg(kUsb)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
