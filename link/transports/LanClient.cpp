/*
 * Runs a TCP client on one non-blocking IPv4 socket. Fd_ holds a descriptor only after a connect
 * that fully succeeded. Writes loop until every byte is sent, and wait only while the socket's
 * send buffer is full. Received bytes go from the socket into Input_, and ReadBytes then hands
 * them out from Head_ onward.
 */
#include "link/transports/LanClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Bytes kept in the input buffer before the socket is read again.
constexpr size_t kInputHigh = 64 * 1024;

}  // namespace

bool TLanClient::Connect() {
  // Every connect starts from a closed state, so an old socket and its buffered input are dropped
  // first.
  Disconnect();
  if (!Address) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(Port);
  addr.sin_addr = *Address;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // A non-blocking connect reports EINPROGRESS, and poll for writability bounds the wait. A poll
  // time-out counts as failure, and SO_ERROR tells whether the finished connect actually
  // succeeded.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, ConnectTimeoutMs) == 1 ? 0 : -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) rc = -1;
  }
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // small request frames
  Fd_ = fd;
  return true;
}

void TLanClient::Disconnect() {
  const int fd = Fd_.exchange(-1);
  if (fd >= 0) {
    // The peer sees the end at once, even while a copy of the descriptor
    // (a watch in the GUI thread) is still open.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  Input_.clear();
  Head_ = 0;
}

bool TLanClient::WriteDirect(const uint8_t* Buf, int Count) {
  if (Fd_ < 0) return false;
  int sent = 0;
  // The time-out is reset by each accepted byte, so it bounds a stall rather than the whole write.
  // For example, with a 500 ms limit and 300 ms already idle, the next poll waits 200 ms.
  auto progress = std::chrono::steady_clock::now();
  while (sent < Count) {
    const ssize_t n = ::send(Fd_, Buf + sent, static_cast<size_t>(Count - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<int>(n);
      progress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - progress)
                          .count();
    if (idle >= WriteTimeoutMs) return false;
    pollfd p{Fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(WriteTimeoutMs - idle)) > 0 &&
        (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
      return false;
  }
  return true;
}

bool TLanClient::CheckForDataOnSource() {
  if (Fd_ < 0) return false;
  // Input_ is emptied only once every byte has been taken, so unread bytes never move.
  if (Head_ > 0 && Head_ == Input_.size()) {
    Input_.clear();
    Head_ = 0;
  }
  // Reading stops once 64 KiB lie unread, but the last recv can overshoot that by up to 16 KiB.
  while (InputSize() < kInputHigh) {
    uint8_t buf[16 * 1024];
    const ssize_t n = ::recv(Fd_, buf, sizeof buf, 0);
    if (n > 0) {
      Input_.insert(Input_.end(), buf, buf + n);
      continue;
    }
    if (n == 0) return false;  // the peer closed
    if (errno == EINTR) continue;
    // An empty socket (EAGAIN) still counts as connected; any other error fails.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

int TLanClient::ReadBytes(uint8_t* Buf, int Count) {
  const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(Count), InputSize()));
  if (n <= 0) return 0;
  std::memcpy(Buf, Input_.data() + Head_, static_cast<size_t>(n));
  // Head_ moves on by exactly the bytes copied, and the buffer is compacted later by
  // CheckForDataOnSource.
  Head_ += static_cast<size_t>(n);
  return n;
}
