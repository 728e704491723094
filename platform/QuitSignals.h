#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, systemctl, kill, Ctrl+C, a closed
// terminal) reach the program as a call in the GUI thread, so they can run
// the program's ordinary close. The handler itself only writes the signal's
// number into a pipe; a socket notifier reads it in the event loop.
//
// The handlers stay installed while the object lives: a second signal
// during the close is one more call, never the default action that would
// end the process before the close is done.
#include <QObject>
#include <csignal>
#include <functional>
#include <vector>

class QSocketNotifier;

class TQuitSignals : public QObject {
 public:
  // GUI thread; one object at a time.
  explicit TQuitSignals(QObject* Parent = nullptr);
  // Puts back the dispositions found at construction.
  ~TQuitSignals() override;
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

  // False when the pipe could not be made: the signals keep their defaults.
  bool Installed() const { return notifier_ != nullptr; }

  // Handler is called in the GUI thread with the signal's number, once per
  // signal delivered (the kernel merges a signal sent again while it is
  // pending). Signals that come while no handler is set are kept and handed
  // to the next handler set, from the event loop.
  void SetHandler(std::function<void(int Signal)> Handler);

  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

 private:
  void Drain();
  void Deliver();

  std::function<void(int)> handler_;
  std::vector<int> pending_;
  int readFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
