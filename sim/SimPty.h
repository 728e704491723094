#pragma once
// The simulated device behind a pseudo-terminal: the master side is served
// by a thread, the program opens SlavePath() as a serial port. The line is
// raw, so all 256 byte values pass unchanged. A Disconnect fault hangs the
// line up by closing the master; a fresh pty is then opened at once and
// SlavePath() may name a new device.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "sim/SimDevice.h"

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
  void Wake();

  TSimDevice& Dev_;
  mutable std::mutex Mu_;
  int Master_ = -1;
  std::string SlavePath_;
  int WakePipe_[2] = {-1, -1};
  int ListenerId_ = 0;
  std::atomic<bool> Stop_{false};
  std::atomic<int> HangUps_{0};
  std::thread Thread_;
};
