#include "tests/ttylines/TtyLinesModel.h"

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>

TTtyLinesModel& TTtyLinesModel::Get() {
  static TTtyLinesModel model;
  return model;
}

bool TTtyLinesModel::Watch(const std::string& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  std::lock_guard<std::mutex> lk(Mu_);
  Watching_ = true;
  Device_ = st.st_rdev;
  Lines_ = TIOCM_DTR | TIOCM_RTS;
  return true;
}

void TTtyLinesModel::Forget() {
  std::lock_guard<std::mutex> lk(Mu_);
  Watching_ = false;
}

int TTtyLinesModel::Lines() {
  std::lock_guard<std::mutex> lk(Mu_);
  return Lines_;
}

bool TTtyLinesModel::Answer(int Fd, unsigned long Request, void* Arg, int* Rc) {
  if (Request != TIOCMGET && Request != TIOCMSET && Request != TIOCMBIS && Request != TIOCMBIC)
    return false;
  std::lock_guard<std::mutex> lk(Mu_);
  struct stat st {};
  if (!Watching_ || ::fstat(Fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != Device_)
    return false;
  int* bits = static_cast<int*>(Arg);
  if (bits == nullptr) {
    errno = EFAULT;
    *Rc = -1;
    return true;
  }
  // A serial port has these two outputs; the rest of the mask is ignored.
  const int lines = *bits & (TIOCM_DTR | TIOCM_RTS);
  if (Request == TIOCMGET) *bits = Lines_;
  if (Request == TIOCMSET) Lines_ = lines;
  if (Request == TIOCMBIS) Lines_ |= lines;
  if (Request == TIOCMBIC) Lines_ &= ~lines;
  *Rc = 0;
  return true;
}

namespace {
using TIoctl = int (*)(int, unsigned long, ...);
// The ioctl found after this program's: the C library's, or under the
// sanitizers their interceptor, which calls the C library's.
TIoctl NextIoctl() {
  static const TIoctl next = reinterpret_cast<TIoctl>(::dlsym(RTLD_NEXT, "ioctl"));
  return next;
}
}  // namespace

// The program's own ioctl: the platform code calls this one, and so do the
// libraries loaded with it (Qt among them).
extern "C" int ioctl(int Fd, unsigned long Request, ...) noexcept {
  va_list ap;
  va_start(ap, Request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  int rc = 0;
  if (TTtyLinesModel::Get().Answer(Fd, Request, arg, &rc)) return rc;
  const TIoctl next = NextIoctl();
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(Fd, Request, arg);
}
