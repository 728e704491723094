#pragma once
// Runs the GUI thread's events until Done holds; false when Ms pass first.
// It sleeps in the event loop between events rather than spinning.
#include <chrono>

#include "platform/GuiThread.h"

template <typename F>
bool PumpUntil(F Done, int Ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    GuiThread::WaitForEvents(5);
  }
  return true;
}
