#pragma once
// The simulated device on a TCP port of 127.0.0.1, served by its own
// thread. One client at a time: a new connection replaces the current one.
#include <atomic>
#include <cstdint>

#include "sim/SimDevice.h"
#include "sim/SimServeThread.h"

class TSimTcpServer {
 public:
  explicit TSimTcpServer(TSimDevice& Dev);
  ~TSimTcpServer();
  // Port 0 picks a free port; Port() tells which.
  bool Start(uint16_t Port = 0);
  uint16_t Port() const;
  void Stop();
  int Connections() const;  // clients accepted so far

 private:
  void Run();

  TSimDevice& Dev_;
  int ListenFd_ = -1;
  uint16_t Port_ = 0;
  std::atomic<int> Connections_{0};
  TSimServeThread Serve_;
};
