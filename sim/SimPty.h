#pragma once
// The simulated device behind a pseudo-terminal: the master side is served
// by a thread, the program opens SlavePath() as a serial port. The line is
// raw, so all 256 byte values pass unchanged. A Disconnect fault hangs the
// line up by closing the master; a fresh pty is then opened at once and
// SlavePath() may name a new device.
#include <atomic>
#include <mutex>
#include <string>

#include "sim/SimDevice.h"
#include "sim/SimServeThread.h"

class TSimPty {
 public:
  explicit TSimPty(TSimDevice& Dev);
  ~TSimPty();
  bool Start();
  std::string SlavePath() const;
  void Stop();
  int HangUps() const;  // Disconnect faults carried out so far

 private:
  bool OpenMaster();  // Mu_ held
  void Run();

  TSimDevice& Dev_;
  mutable std::mutex Mu_;
  int Master_ = -1;
  std::string SlavePath_;
  std::atomic<int> HangUps_{0};
  TSimServeThread Serve_;
};
