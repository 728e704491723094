/*
 * Wraps a precise QTimer so that switching on, interval changes and late ticks follow the
 * program's rules.
 */
#include "platform/Timer.h"

TTimer::TTimer(QObject* parent) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(interval_);
  connect(&timer_, &QTimer::timeout, this, &TTimer::Tick);
}

void TTimer::SetInterval(int ms) {
  if (ms < 0) ms = 0;
  if (ms == interval_) return;
  interval_ = ms;
  timer_.setInterval(ms);
  // The count starts again from now with the new interval.
  if (enabled_) timer_.start();  // a new interval restarts the count
}

void TTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (on)
    timer_.start(interval_);
  else
    timer_.stop();
}

void TTimer::Tick() {
  // A timeout queued before SetEnabled(false) is dropped here.
  if (!enabled_) return;
  if (OnTimer) OnTimer();
}
