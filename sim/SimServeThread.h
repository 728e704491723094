#pragma once
// The thread that serves one front end of the simulated device (TCP or a
// pseudo-terminal). The body sleeps in poll() on its own descriptors and on
// WakeFd(), which becomes readable when the device queues output or Stop is
// called.
#include <atomic>
#include <functional>
#include <thread>

#include "sim/SimDevice.h"

class TSimServeThread {
 public:
  explicit TSimServeThread(TSimDevice& Dev);
  ~TSimServeThread();
  TSimServeThread(const TSimServeThread&) = delete;
  TSimServeThread& operator=(const TSimServeThread&) = delete;

  // Opens the wake pipe, listens to the device's output and runs Body in a
  // new thread. False when already running or the pipe cannot be made.
  bool Start(std::function<void()> Body);
  // Wakes the body, waits for it to end and closes the pipe.
  void Stop();
  bool Running() const { return Thread_.joinable(); }
  // For the body: leave when true.
  bool Stopping() const { return Stop_; }

  int WakeFd() const { return WakePipe_[0]; }
  // Empties the wake pipe once poll() reported it readable.
  void DrainWake();
  // poll() time-out until the device's next output is due: -1 when nothing
  // is queued, else 1..1000 ms.
  int PollTimeoutMs() const;
  // Makes the body's poll() return (a setting of the front end changed).
  void Wake();

 private:
  TSimDevice& Dev_;
  int WakePipe_[2] = {-1, -1};
  int ListenerId_ = 0;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};
