/*
 * Runs a front end's serving body on its own thread and lets that body's poll() be woken through a
 * non-blocking pipe. Start makes the pipe and registers a device output listener that writes a
 * byte to it. Stop removes the listener, sets the stop flag, wakes the body, joins it and closes
 * both ends.
 */
#include "sim/SimServeThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

void CloseFd(int& Fd) {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

}  // namespace

TSimServeThread::TSimServeThread(TSimDevice& Dev) : Dev_(Dev) {}

TSimServeThread::~TSimServeThread() { Stop(); }

bool TSimServeThread::Start(std::function<void()> Body) {
  if (Thread_.joinable()) return false;
  if (::pipe2(WakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  Stop_ = false;
  ListenerId_ = Dev_.AddOutputListener([this] { Wake(); });
  Thread_ = std::thread(std::move(Body));
  return true;
}

void TSimServeThread::Stop() {
  if (!Thread_.joinable()) return;
  // The listener goes before the pipe is closed, so device output arriving during Stop does not
  // write to a closed descriptor.
  Dev_.RemoveOutputListener(ListenerId_);
  Stop_ = true;
  Wake();
  Thread_.join();
  CloseFd(WakePipe_[0]);
  CloseFd(WakePipe_[1]);
}

void TSimServeThread::Wake() {
  const uint8_t b = 1;
  [[maybe_unused]] ssize_t n = ::write(WakePipe_[1], &b, 1);
}

void TSimServeThread::DrainWake() {
  uint8_t drain[64];
  while (::read(WakePipe_[0], drain, sizeof drain) > 0) {
  }
}

int TSimServeThread::PollTimeoutMs() const {
  const int64_t due = Dev_.MsUntilDue();
  if (due < 0) return -1;
  // A due time of 0 becomes 1 ms and 5000 becomes 1000 ms, so the body checks again at least once
  // a second.
  return static_cast<int>(std::clamp<int64_t>(due, 1, 1000));
}
