#pragma once
// The simulated device on a TCP port of 127.0.0.1, served by its own
// thread. One client at a time: a new connection replaces the current one.
// It can send junk (bytes that are no frames, see TSimJunk) between its
// replies at a set rate; junk that the client does not take in time is
// lost, as on a line nobody reads, while replies still wait for room.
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
  // Junk bytes per second to the client, any thread; 0 (the default) is off.
  void SetJunkRate(uint32_t BytesPerSecond);
  uint64_t JunkSent() const { return JunkSent_; }  // junk bytes the client got

 private:
  void Run();

  TSimDevice& Dev_;
  int ListenFd_ = -1;
  uint16_t Port_ = 0;
  std::atomic<int> Connections_{0};
  std::atomic<uint32_t> JunkRate_{0};
  std::atomic<uint64_t> JunkSent_{0};
  TSimServeThread Serve_;
};
