#include "app/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>

#include "app/RegularFile.h"
#include "app/SetupFile.h"
#include "link/MyProcs.h"

QString ProgramDir() { return SetupDir(); }

namespace {

// Appends Bytes to the regular file at Path, creating it when missing; the
// open never waits and anything but a regular file is refused.
bool AppendToRegularFile(const QString& Path, const QByteArray& Bytes, QString& Reason) {
  struct stat st {};
  const int fd = OpenRegularFile(Path, O_WRONLY | O_APPEND | O_CREAT, 0666, st,
                                 QStringLiteral("not a regular file"), Reason);
  if (fd < 0) return false;
  bool ok = true;
  qsizetype done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = ::write(fd, Bytes.constData() + done, size_t(Bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Reason = qt_error_string(errno);
      ok = false;
      break;
    }
    done += n;
  }
  // A line cut short (a full disk) would have the next line glued to it:
  // the file goes back to the length it had, so it only holds whole lines.
  if (!ok && done > 0 && ::ftruncate(fd, st.st_size) != 0)
    Reason += QStringLiteral("; a part of the line stays in the file");
  if (::close(fd) != 0 && ok) {
    Reason = qt_error_string(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

TEventLog::TEventLog(TAppSetup& Setup) : Setup(Setup) {}

QString TEventLog::NewLogFileName() const {
  QString date, time;
  DateTimeToStrs(date, time, Now());
  QString name = date + '_' + time;
  return name.remove('.') + QStringLiteral(".log");
}

QString TEventLog::DefaultLogDir() const {
  QString dir = ProgramDir() + "Log";
  QDir().mkpath(dir);  // a failure shows as a failing write
  return dir;
}

bool TEventLog::HasOwnFolder() const {
  // The window never makes a relative folder; one from a damaged file
  // would put the log wherever the program happened to be started.
  return IsLogFolder(Setup.LogFileDir.Text());
}

QString TEventLog::LogDir() const {
  return HasOwnFolder() ? Setup.LogFileDir.Text() : DefaultLogDir();
}

void TEventLog::Log(const QString& S) {
  if (!Setup.KeepLog) return;
  if (!FUseLog) {
    QString dir = LogDir();
    if (!dir.endsWith('/')) dir += '/';
    // Only a damaged settings file has the log on without a file name, or
    // with one that is no file of the folder ("..", "a/b", a NUL, too long
    // for the file system): name it from the clock, as switching the log on
    // does.
    if (!IsLogFileName(Setup.LogFileName.Text())) {
      Setup.LogFileName.SetText(NewLogFileName());
      if (OnFileNameChanged) OnFileNameChanged();
    }
    FNLog = dir + Setup.LogFileName.Text();
    FUseLog = true;
  }
  QDateTime now = Now();
  QString line = now.toString(QStringLiteral("dd.MM.yyyy")) + ' ' +
                 now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(":  ") + S +
                 QStringLiteral("\r\n");
  QByteArray bytes = line.toUtf8();  // no byte-order mark
  QString reason;
  if (AppendToRegularFile(FNLog, bytes, reason)) {
    failedReported_ = false;
    return;
  }
  if (!failedReported_) {
    failedReported_ = true;
    if (OnWriteFailed) OnWriteFailed(FNLog, reason);
  }
}

void TEventLog::LogStartProgramm() {
  if (Setup.KeepLog && Setup.NewLog) {
    Setup.LogFileName.SetText(NewLogFileName());
    if (OnFileNameChanged) OnFileNameChanged();
  }
  Log(QStringLiteral("Запуск программы."));
}

void TEventLog::LogExitProgramm() {
  Log(QStringLiteral("Завершение программы."));
  LogStop();
}

void TEventLog::LogStop() { FUseLog = false; }
