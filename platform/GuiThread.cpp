#include "platform/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <memory>

namespace GuiThread {

bool IsGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

void ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // From inside a handler of a posted event, the glib dispatcher may skip
  // the events posted meanwhile (hand-overs from other threads among them),
  // so a wait loop built on this call could starve: deliver them here.
  QCoreApplication::sendPostedEvents();
}

void WaitForEvents(int MaxMs) {
  if (MaxMs <= 0) {
    ProcessMessages();
    return;
  }
  if (QCoreApplication::instance() == nullptr) {  // no event loop to wait in
    QThread::msleep(1);
    return;
  }
  QTimer bound;  // wakes the wait when nothing else does
  bound.setSingleShot(true);
  bound.setTimerType(Qt::PreciseTimer);
  bound.start(MaxMs);
  // Returns once it has handled what was pending or what came.
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // See ProcessMessages.
  QCoreApplication::sendPostedEvents();
}

}  // namespace GuiThread

namespace {
struct Pending {
  bool done = false;
  bool ran = false;
};
}  // namespace

TGuiInvoker::~TGuiInvoker() {
  Shutdown();
  // A queued lambda still refers to this object: wait until none is left.
  // Only reachable from the GUI thread, where the queued lambdas run, so
  // run them here. Without an application its posted events are gone.
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (inFlight_ == 0) break;
    }
    if (QCoreApplication::instance() == nullptr) break;
    GuiThread::ProcessMessages();
  }
}

void TGuiInvoker::Queue(std::function<void()> fn, std::function<void(bool)> done) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, fn = std::move(fn), done = std::move(done)]() {
        bool run;
        {
          std::lock_guard<std::mutex> lk(mu_);
          run = !shutdown_;
        }
        if (run) fn();
        {
          std::lock_guard<std::mutex> lk(mu_);
          if (done) done(run);
          --inFlight_;
        }
        cv_.notify_all();
      },
      Qt::QueuedConnection);
}

bool TGuiInvoker::Invoke(const std::function<void()>& fn) {
  if (GuiThread::IsGuiThread()) {
    if (IsShutdown()) return false;
    fn();
    return true;
  }
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (shutdown_) return false;
    ++inFlight_;
  }
  // A copy: a shut-down channel releases the caller before the call is gone.
  Queue(fn,
        [pending](bool Ran) {
          pending->done = true;
          pending->ran = Ran;
        });
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return pending->done || shutdown_; });
  return pending->ran;
}

bool TGuiInvoker::Post(std::function<void()> fn) {
  if (QCoreApplication::instance() == nullptr) {
    if (IsShutdown()) return false;
    fn();
    return true;
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (shutdown_) return false;
    ++inFlight_;
  }
  Queue(std::move(fn), nullptr);
  return true;
}

void TGuiInvoker::Shutdown() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    shutdown_ = true;
  }
  cv_.notify_all();
}

bool TGuiInvoker::IsShutdown() const {
  std::lock_guard<std::mutex> lk(mu_);
  return shutdown_;
}
