/*
 * Drives OnReady from a Qt socket notifier on a duplicated descriptor, paired with a single-shot
 * timer. While the timer runs the notifier stays disabled. When the timer fires, Arm re-enables
 * the notifier, and after RunAgain OnReady is called once. Arm alone decides whether the notifier
 * is on.
 */
#include "platform/FdWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

TFdWatch::TFdWatch(QObject* parent) : QObject(parent) {
  again_.setSingleShot(true);
  again_.setTimerType(Qt::PreciseTimer);
  connect(&again_, &QTimer::timeout, this, [this] {
    Arm();
    if (callAfter_) Fire();
  });
}

TFdWatch::~TFdWatch() { Watch(-1); }

void TFdWatch::Watch(int Fd) {
  again_.stop();
  notifier_.reset();  // before its descriptor goes
  if (dupFd_ >= 0) ::close(dupFd_);
  // A failed duplication leaves dupFd_ at -1, so no notifier is made and the watch stays off. The
  // duplicate is not inherited across exec.
  dupFd_ = Fd >= 0 ? ::fcntl(Fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (dupFd_ >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(dupFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Fire(); });
  }
  enabled_ = dupFd_ >= 0;
  Arm();
}

void TFdWatch::SetEnabled(bool On) {
  if (On == enabled_) return;
  enabled_ = On;
  if (!On) again_.stop();
  Arm();
}

void TFdWatch::RunAgain(int DelayMs) { Pause(DelayMs, true); }

void TFdWatch::Rest(int Ms) { Pause(Ms, false); }

void TFdWatch::Pause(int Ms, bool CallAfter) {
  if (!enabled_) return;
  // A call already due stays due.
  callAfter_ = CallAfter || (again_.isActive() && callAfter_);
  if (notifier_) notifier_->setEnabled(false);
  // A negative delay is treated as 0, so the pause ends at the next event-loop pass.
  again_.start(Ms < 0 ? 0 : Ms);
}

void TFdWatch::Arm() {
  if (notifier_) notifier_->setEnabled(enabled_ && !again_.isActive());
}

void TFdWatch::Fire() {
  if (enabled_ && OnReady) OnReady();
}
