#pragma once
// Runs OnReady in the GUI thread whenever a descriptor has something to
// read (bytes, end of file, a hang-up or an error), so a receive path reads
// when there is something to read instead of polling a timer.
//
// The watch keeps a duplicate of the descriptor: the owner may close its
// own from another thread (a transport found gone by a write) without the
// event loop ever polling a closed or reused descriptor number.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class QSocketNotifier;

class TFdWatch : public QObject {
  Q_OBJECT
 public:
  explicit TFdWatch(QObject* parent = nullptr);
  ~TFdWatch() override;

  // GUI thread. Watches Fd from now on (-1: nothing); switches the watch on
  // when Fd is valid, off otherwise.
  void Watch(int Fd);
  bool Watching() const { return dupFd_ >= 0; }
  // Off: OnReady is not called. On: called while the descriptor is readable.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool On);
  // Calls OnReady once more after DelayMs whether or not new bytes came
  // (bytes left in a buffer of the owner, or a lock that was busy); the
  // descriptor itself is not watched meanwhile. Nothing happens if the
  // watch is off by then.
  void RunAgain(int DelayMs);
  // Stops watching for Ms and then watches again, without a call of its
  // own: a descriptor that reported readable but gave nothing can't keep
  // the GUI thread spinning.
  void Rest(int Ms);

  std::function<void()> OnReady;

 private:
  void Arm();
  void Fire();
  void Pause(int Ms, bool CallAfter);

  int dupFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer again_;
  bool enabled_ = false;
  bool callAfter_ = false;  // the pause ends with a call of OnReady
};
