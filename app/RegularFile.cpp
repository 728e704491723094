/*
 * OpenRegularFile holds the shared open and regular-file check; ReadRegularFile builds on it to
 * read up to MaxBytes from the start. The added O_NONBLOCK keeps a FIFO from blocking the open.
 */
#include "app/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

int OpenRegularFile(const QString& Path, int Flags, mode_t Mode, struct stat& St,
                    const QString& NotRegular, QString& Reason) {
  const int fd =
      ::open(QFile::encodeName(Path).constData(), Flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, Mode);
  if (fd < 0) {
    Reason = qt_error_string(errno);
    return -1;
  }
  // The descriptor is closed here on refusal, so the caller owns one only when the result is 0 or
  // more.
  if (::fstat(fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    Reason = NotRegular;
    ::close(fd);
    return -1;
  }
  // The caller must close this descriptor.
  return fd;
}

bool ReadRegularFile(const QString& Path, qint64 MaxBytes, QByteArray& Bytes, QString& Reason) {
  struct stat st {};
  const int fd =
      OpenRegularFile(Path, O_RDONLY, 0, st, QStringLiteral("это не обычный файл"), Reason);
  if (fd < 0) return false;
  QByteArray out(MaxBytes, Qt::Uninitialized);
  qint64 done = 0;
  bool ok = true;
  while (done < MaxBytes) {
    const ssize_t n = ::read(fd, out.data() + done, size_t(MaxBytes - done));
    // A read cut short by a signal is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Reason = qt_error_string(errno);
      ok = false;
      break;
    }
    // End of file: a file shorter than MaxBytes gives fewer bytes.
    if (n == 0) break;
    done += n;
  }
  ::close(fd);
  if (!ok) return false;
  out.truncate(done);
  Bytes = out;
  return true;
}
