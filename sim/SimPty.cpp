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

TSimPty::TSimPty(TSimDevice& Dev) : Dev_(Dev) {}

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
  if (Thread_.joinable()) return false;
  std::lock_guard<std::mutex> lock(Mu_);
  if (::pipe2(WakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (!OpenMaster()) {
    CloseFd(WakePipe_[0]);
    CloseFd(WakePipe_[1]);
    return false;
  }
  Stop_ = false;
  ListenerId_ = Dev_.AddOutputListener([this] { Wake(); });
  Thread_ = std::thread([this] { Run(); });
  return true;
}

std::string TSimPty::SlavePath() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return SlavePath_;
}

int TSimPty::HangUps() const { return HangUps_; }

void TSimPty::Wake() {
  const uint8_t b = 1;
  [[maybe_unused]] ssize_t n = ::write(WakePipe_[1], &b, 1);
}

void TSimPty::Stop() {
  if (!Thread_.joinable()) return;
  Dev_.RemoveOutputListener(ListenerId_);
  Stop_ = true;
  Wake();
  Thread_.join();
  std::lock_guard<std::mutex> lock(Mu_);
  CloseFd(Master_);
  CloseFd(WakePipe_[0]);
  CloseFd(WakePipe_[1]);
}

void TSimPty::Run() {
  std::vector<uint8_t> buf(4096);
  bool lineOpen = false;  // the program's end has sent something since it was last closed
  int master;
  {
    std::lock_guard<std::mutex> lock(Mu_);
    master = Master_;
  }
  while (!Stop_) {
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
      while (!Stop_ && std::chrono::steady_clock::now() < until) {
        uint8_t drain[64];
        while (::read(WakePipe_[0], drain, sizeof drain) > 0) {
        }
        pollfd w{WakePipe_[0], POLLIN, 0};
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
    const int64_t due = Dev_.MsUntilDue();
    int timeout = -1;
    if (due >= 0) timeout = static_cast<int>(std::min<int64_t>(std::max<int64_t>(due, 1), 1000));
    pollfd p[2] = {{WakePipe_[0], POLLIN, 0}, {master, POLLIN, 0}};
    const int r = ::poll(p, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & POLLIN) {
      uint8_t drain[64];
      while (::read(WakePipe_[0], drain, sizeof drain) > 0) {
      }
    }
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
      pollfd w{WakePipe_[0], POLLIN, 0};
      ::poll(&w, 1, 5);
    }
  }
}
