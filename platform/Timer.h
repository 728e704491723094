#pragma once
// A GUI-thread timer with the semantics the program relies on: switching on
// a timer that is already on changes nothing (it is not restarted); a new
// Interval while the timer is on restarts its count; a tick that arrives
// after the timer was switched off does nothing.
#include <QObject>
#include <QTimer>
#include <functional>

class TTimer : public QObject {
  Q_OBJECT
 public:
  explicit TTimer(QObject* parent = nullptr);

  int Interval() const { return interval_; }
  void SetInterval(int ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);

  std::function<void()> OnTimer;

 private:
  void Tick();
  QTimer timer_;
  int interval_ = 1000;
  bool enabled_ = false;
};
