#pragma once
// A pseudo-terminal pair for the serial driver's tests: the test holds the
// master side, the driver opens SlavePath().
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
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  // Reads until Count bytes came or TimeoutMs passed without any.
  std::vector<uint8_t> Read(size_t Count, int TimeoutMs = 2000) {
    std::vector<uint8_t> out;
    while (out.size() < Count) {
      pollfd p{Master, POLLIN, 0};
      if (::poll(&p, 1, TimeoutMs) <= 0) break;
      uint8_t buf[4096];
      const ssize_t n = ::read(Master, buf, std::min(sizeof buf, Count - out.size()));
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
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
