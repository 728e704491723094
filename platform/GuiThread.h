#pragma once
// Blocking hand-over of a call to the GUI thread (the thread that owns the
// QCoreApplication). From the GUI thread itself the call runs at once; from
// another thread the caller waits until the GUI thread has run it.
#include <condition_variable>
#include <functional>
#include <mutex>

namespace GuiThread {

// True when the calling thread is the GUI thread (or no application exists).
bool IsGuiThread();

// One pass of the GUI event loop (runs the calls handed over meanwhile).
void ProcessMessages();

// Like ProcessMessages, but when nothing is pending it sleeps until an
// event comes (a call handed over, a timer, a descriptor) or MaxMs pass.
// Wait loops use it instead of polling.
void WaitForEvents(int MaxMs);

}  // namespace GuiThread

// One owner's channel of hand-overs. Shutdown() releases every waiting and
// later caller without running its call, so the owner's thread can be
// joined while the GUI thread waits for it (a plain blocking queued call
// would deadlock there).
class TGuiInvoker {
 public:
  TGuiInvoker() = default;
  ~TGuiInvoker();
  TGuiInvoker(const TGuiInvoker&) = delete;
  TGuiInvoker& operator=(const TGuiInvoker&) = delete;

  // Runs fn in the GUI thread and waits for it. Returns false when fn was
  // not run because this channel has been shut down.
  bool Invoke(const std::function<void()>& fn);
  // Runs fn in the GUI thread later and returns at once; from the GUI
  // thread too, once the event being handled is done. A call still waiting
  // when the channel shuts down is dropped. False when shut down already.
  // Without an application object (no event loop) fn runs at once.
  bool Post(std::function<void()> fn);
  void Shutdown();
  bool IsShutdown() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool shutdown_ = false;
  int inFlight_ = 0;  // calls queued to the GUI thread and not yet finished
  // Queues fn to the GUI thread's event loop; it runs unless shut down by then.
  void Queue(std::function<void()> fn, std::function<void(bool Ran)> done);
};
