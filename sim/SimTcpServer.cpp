#include "sim/SimTcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/Clock.h"
#include "sim/SimJunk.h"

namespace {

void CloseFd(int& Fd) {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

// Sends all of Data, waiting for room as long as the client takes its
// time; false when the peer is gone or the server stops. A client that no
// longer reads (one that is closing down) must not keep Stop waiting.
bool SendAll(TSimServeThread& Serve, int Fd, const uint8_t* Data, size_t Size) {
  while (Size > 0) {
    if (Serve.Stopping()) return false;
    const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p[2] = {{Fd, POLLOUT, 0}, {Serve.WakeFd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
      // New output or a new setting: the serving loop looks at them once
      // this piece is out.
      if (p[1].revents & POLLIN) Serve.DrainWake();
      continue;
    }
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

uint64_t SteadyMs() { return TSteadyClock::Instance().NowMs(); }

// How often the serve thread wakes to send junk while it is on.
constexpr int kJunkTickMs = 5;

}  // namespace

TSimTcpServer::TSimTcpServer(TSimDevice& Dev) : Dev_(Dev), Serve_(Dev) {}

TSimTcpServer::~TSimTcpServer() { Stop(); }

bool TSimTcpServer::Start(uint16_t Port) {
  if (Serve_.Running()) return false;
  ListenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ListenFd_ < 0) return false;
  int one = 1;
  ::setsockopt(ListenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(ListenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(ListenFd_, 4) != 0 ||
      ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      !Serve_.Start([this] { Run(); })) {
    CloseFd(ListenFd_);
    return false;
  }
  Port_ = ntohs(a.sin_port);
  return true;
}

uint16_t TSimTcpServer::Port() const { return Port_; }

int TSimTcpServer::Connections() const { return Connections_; }

void TSimTcpServer::SetJunkRate(uint32_t BytesPerSecond) {
  JunkRate_ = BytesPerSecond;
  Serve_.Wake();
}

void TSimTcpServer::Stop() {
  if (!Serve_.Running()) return;
  Serve_.Stop();
  CloseFd(ListenFd_);
}

void TSimTcpServer::Run() {
  int client = -1;
  std::vector<uint8_t> buf(4096);
  TSimJunk junk;
  std::vector<uint8_t> junkBuf(64 * 1024);
  // A client that goes takes the device's unsent output and its half
  // request with it; nothing is left to become due with nobody to take it.
  auto dropClient = [&] {
    CloseFd(client);
    Dev_.ResetLink();
  };
  while (!Serve_.Stopping()) {
    // Hand over whatever is due before sleeping again.
    if (client >= 0) {
      size_t n;
      while ((n = Dev_.TakeOutput(buf.data(), buf.size())) > 0) {
        if (!SendAll(Serve_, client, buf.data(), n)) break;
      }
      if (Serve_.Stopping()) break;  // the wake may be spent already
      if (Dev_.TakeDisconnectRequest()) dropClient();
    }
    if (junk.Rate() != JunkRate_) junk.SetRate(JunkRate_, SteadyMs());
    // Junk only between whole replies: never while a piece of one waits.
    if (client >= 0 && junk.Rate() > 0 && Dev_.MsUntilDue() < 0) {
      const size_t n = junk.Take(SteadyMs(), junkBuf.data(), junkBuf.size());
      if (n > 0) {
        const ssize_t sent = ::send(client, junkBuf.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) JunkSent_ += static_cast<uint64_t>(sent);
      }
    }
    int timeout = Serve_.PollTimeoutMs();
    if (client >= 0 && junk.Rate() > 0)
      timeout = timeout < 0 ? kJunkTickMs : std::min(timeout, kJunkTickMs);
    pollfd p[3] = {{Serve_.WakeFd(), POLLIN, 0}, {ListenFd_, POLLIN, 0}, {client, POLLIN, 0}};
    const int r = ::poll(p, client >= 0 ? 3 : 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & POLLIN) Serve_.DrainWake();
    if (p[1].revents & POLLIN) {
      const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // One client at a time: the newcomer takes over the device.
        CloseFd(client);
        client = fd;
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Dev_.ResetLink();
        ++Connections_;
        continue;
      }
    }
    if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
      if (n > 0) {
        Dev_.Receive(buf.data(), static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        dropClient();
      }
    }
  }
  CloseFd(client);
}
