/*
 * Opens Path non-blocking so a FIFO without a writer cannot hold the open, refuses anything that
 * fstat does not call regular, then reads up to MaxBytes.
 */
#include "app/ReadRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

bool ReadRegularFile(const QString& Path, qint64 MaxBytes, QByteArray& Bytes, QString& Reason) {
  const int fd =
      ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Reason = qt_error_string(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Reason = QStringLiteral("это не обычный файл");
    ::close(fd);
    return false;
  }
  // Sized for MaxBytes up front; a longer file is cut at MaxBytes without notice.
  QByteArray out(MaxBytes, Qt::Uninitialized);
  qint64 done = 0;
  bool ok = true;
  while (done < MaxBytes) {
    const ssize_t n = ::read(fd, out.data() + done, size_t(MaxBytes - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Reason = qt_error_string(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  ::close(fd);
  if (!ok) return false;
  out.truncate(done);
  // Bytes is changed only on success.
  Bytes = out;
  return true;
}
