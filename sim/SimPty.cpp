#include "sim/SimPty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace {

constexpr auto kHangUpGrace = std::chrono::milliseconds(100);

void CloseFd(int& Fd) {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

}  // namespace

TSimPty::TSimPty(TSimDevice& Dev) : Dev_(Dev), Serve_(Dev) {}

TSimPty::~TSimPty() { Stop(); }

bool TSimPty::OpenMaster() {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  char name[128];
  termios t{};
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0 ||
      ::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    return false;
  }
  // Raw both ways: every byte value passes unchanged, nothing is echoed.
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Master_ = fd;
  SlavePath_ = name;
  return true;
}

bool TSimPty::Start() {
  if (Serve_.Running()) return false;
  std::lock_guard<std::mutex> lock(Mu_);
  if (!OpenMaster()) return false;
  if (!Serve_.Start([this] { Run(); })) {
    CloseFd(Master_);
    return false;
  }
  return true;
}

std::string TSimPty::SlavePath() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return SlavePath_;
}

int TSimPty::HangUps() const { return HangUps_; }

void TSimPty::Stop() {
  if (!Serve_.Running()) return;
  Serve_.Stop();
  std::lock_guard<std::mutex> lock(Mu_);
  CloseFd(Master_);
}

void TSimPty::Run() {
  std::vector<uint8_t> buf(4096);
  bool lineOpen = false;  // the program's end has sent something since it was last closed
  int master;
  {
    std::lock_guard<std::mutex> lock(Mu_);
    master = Master_;
  }
  while (!Serve_.Stopping()) {
    size_t n;
    while ((n = Dev_.TakeOutput(buf.data(), buf.size())) > 0) {
      size_t off = 0;
      while (off < n) {
        const ssize_t w = ::write(master, buf.data() + off, n - off);
        if (w > 0) {
          off += static_cast<size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
          pollfd p{master, POLLOUT, 0};
          if (::poll(&p, 1, 200) <= 0) break;
        } else if (w < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // nobody on the line: the bytes are lost, as on a real wire
        }
      }
    }
    if (Dev_.TakeDisconnectRequest()) {
      // Hang up: the program's end of the line sees the port vanish. Closing
      // the master flushes what the other end has not read yet, so give it a
      // moment to take the half reply first. A fresh line is ready at once
      // for the next connection.
      const auto until = std::chrono::steady_clock::now() + kHangUpGrace;
      while (!Serve_.Stopping() && std::chrono::steady_clock::now() < until) {
        Serve_.DrainWake();
        pollfd w{Serve_.WakeFd(), POLLIN, 0};
        ::poll(&w, 1, 10);
      }
      std::lock_guard<std::mutex> lock(Mu_);
      ++HangUps_;  // counted first: the other end may look the moment it sees the hang-up
      CloseFd(Master_);
      if (!OpenMaster()) break;
      master = Master_;
      lineOpen = false;
      Dev_.ResetLink();
      continue;
    }
    pollfd p[2] = {{Serve_.WakeFd(), POLLIN, 0}, {master, POLLIN, 0}};
    const int r = ::poll(p, 2, Serve_.PollTimeoutMs());
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & POLLIN) Serve_.DrainWake();
    if (p[1].revents & POLLIN) {
      const ssize_t got = ::read(master, buf.data(), buf.size());
      if (got > 0) {
        Dev_.Receive(buf.data(), static_cast<size_t>(got));
        lineOpen = true;
      }
    } else if (p[1].revents & (POLLHUP | POLLERR)) {
      // The program closed its end: the next one that opens it starts clean.
      if (lineOpen) Dev_.ResetLink();
      lineOpen = false;
      // No slave end open: wait for the program to open it without spinning.
      pollfd w{Serve_.WakeFd(), POLLIN, 0};
      ::poll(&w, 1, 5);
    }
  }
}
