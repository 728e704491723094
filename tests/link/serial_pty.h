#pragma once
// A pseudo-terminal pair for the serial driver's tests: the test holds the
// master side, the driver opens SlavePath().
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class TTestPty {
 public:
  TTestPty() {
    Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master >= 0 && ::grantpt(Master) == 0 && ::unlockpt(Master) == 0) {
      char name[128] = {0};
      if (::ptsname_r(Master, name, sizeof name) == 0) Slave = name;
    }
    if (Master >= 0) ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);
  }
  ~TTestPty() { CloseMaster(); }
  bool Ok() const { return Master >= 0 && !Slave.empty(); }
  void CloseMaster() {
    if (Master >= 0) ::close(Master);
    Master = -1;
  }
  void Write(const std::vector<uint8_t>& Bytes) {
    size_t done = 0;
    while (done < Bytes.size()) {
      const ssize_t n = ::write(Master, Bytes.data() + done, Bytes.size() - done);
      if (n < 0 && errno == EAGAIN) {  // the line is full: wait for the driver to read
        pollfd p{Master, POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        continue;
      }
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  // Reads until Count bytes came or TimeoutMs passed without any. The
  // master is read without blocking: a hang-up wakes poll() too, and the
  // driver may reopen the line before the read, which would then wait for
  // ever.
  std::vector<uint8_t> Read(size_t Count, int TimeoutMs = 2000) {
    std::vector<uint8_t> out;
    auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (out.size() < Count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          quiet - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{Master, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      if (!(p.revents & POLLIN)) {
        // Hung up with nothing to read: wait for the line to come back.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      uint8_t buf[4096];
      const ssize_t n = ::read(Master, buf, std::min(sizeof buf, Count - out.size()));
      if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == EIO)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
      quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    }
    return out;
  }

  int Master = -1;
  std::string Slave;
};

// Waits until Pred() holds or the time is up (bytes written to the master
// reach the slave's queue a little later).
template <typename F>
bool WaitFor(F Pred, int Ms = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
