#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

std::atomic<int> gWriteFd{-1};
struct sigaction gOld[std::size(TQuitSignals::kSignals)];

extern "C" void OnQuitSignal(int Signal) {
  const int saved = errno;
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(Signal);
    // A full pipe already holds a request to close: dropping this one is fine.
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

TQuitSignals::TQuitSignals(QObject* Parent) : QObject(Parent) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  gWriteFd.store(fds[1]);
  notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // other threads' system calls go on undisturbed
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &gOld[i]);
}

TQuitSignals::~TQuitSignals() {
  if (!notifier_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &gOld[i], nullptr);
  const int w = gWriteFd.exchange(-1);
  delete notifier_;
  notifier_ = nullptr;
  ::close(w);
  ::close(readFd_);
}

void TQuitSignals::SetHandler(std::function<void(int)> Handler) {
  handler_ = std::move(Handler);
  if (handler_ && !pending_.empty())
    QMetaObject::invokeMethod(
        this, [this] { Deliver(); }, Qt::QueuedConnection);
}

void TQuitSignals::Drain() {
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(readFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending_.insert(pending_.end(), buf, buf + n);
  }
  Deliver();
}

void TQuitSignals::Deliver() {
  // The handler may run a nested event loop that comes back here.
  while (handler_ && !pending_.empty()) {
    const int s = pending_.front();
    pending_.erase(pending_.begin());
    const auto handler = handler_;  // it may be replaced while it runs
    handler(s);
  }
}
