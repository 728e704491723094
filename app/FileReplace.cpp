#include "app/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>

namespace FileReplaceIo {
namespace {
int SysOpen(const QByteArray& Path, int Flags, mode_t Mode) {
  return ::open(Path.constData(), Flags, Mode);
}
ssize_t SysPWrite(int Fd, const char* Data, size_t Size, off_t Offset) {
  return ::pwrite(Fd, Data, Size, Offset);
}
}  // namespace

std::function<int(const QByteArray&, int, mode_t)> Open = SysOpen;
std::function<ssize_t(int, const char*, size_t, off_t)> PWrite = SysPWrite;

void Reset() {
  Open = SysOpen;
  PWrite = SysPWrite;
}
}  // namespace FileReplaceIo

namespace {

const QString kTempTag = QStringLiteral(".varnosk-tmp-");
constexpr int kTempRandom = 6;

bool IsRandomChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

QString RandomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString s;
  for (int i = 0; i < kTempRandom; ++i)
    s += QChar(kChars[QRandomGenerator::global()->bounded(int(sizeof(kChars) - 1))]);
  return s;
}

bool WriteAll(int Fd, const QByteArray& Bytes) {
  size_t done = 0;
  const size_t size = size_t(Bytes.size());
  while (done < size) {
    ssize_t n = FileReplaceIo::PWrite(Fd, Bytes.constData() + done, size - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// A new temporary file beside Target; -1 when none can be made there.
int MakeTemp(const QString& Target, QString& TempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    TempPath = Target + kTempTag + RandomSuffix();
    int fd = FileReplaceIo::Open(QFile::encodeName(TempPath),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Temporary files of Dir; when Target is not empty, only those for that
// file name.
void RemoveTemps(const QDir& Dir, const QString& Target) {
  const QStringList names = Dir.entryList({QStringLiteral("*") + kTempTag + QStringLiteral("*")},
                                          QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    if (!IsReplaceTempName(name)) continue;
    if (!Target.isEmpty() && name.size() != Target.size() + kTempTag.size() + kTempRandom) continue;
    if (!Target.isEmpty() && !name.startsWith(Target + kTempTag)) continue;
    QFile::remove(Dir.filePath(name));
  }
}

// The file itself is written over, for a folder where no temporary file
// can be made. Its old bytes stay in memory and go back should the write
// fail.
bool RewriteInPlace(const QString& Target, const QByteArray& Bytes) {
  QFile old(Target);
  if (!old.open(QIODevice::ReadOnly)) return false;
  const QByteArray before = old.readAll();
  if (old.error() != QFileDevice::NoError) return false;
  old.close();
  int fd = FileReplaceIo::Open(QFile::encodeName(Target), O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, Bytes) && ::ftruncate(fd, off_t(Bytes.size())) == 0 && ::fsync(fd) == 0;
  if (!ok) {
    WriteAll(fd, before);
    (void)::ftruncate(fd, off_t(before.size()));
    (void)::fsync(fd);
  }
  const bool closed = ::close(fd) == 0;
  return ok && closed;
}

}  // namespace

bool IsReplaceTempName(const QString& FileName) {
  const int tag = int(FileName.size()) - kTempRandom - int(kTempTag.size());
  if (tag < 1 || FileName.mid(tag, kTempTag.size()) != kTempTag) return false;
  for (int i = tag + int(kTempTag.size()); i < FileName.size(); ++i)
    if (!IsRandomChar(FileName[i])) return false;
  return true;
}

void RemoveStaleTempFiles(const QString& Dir) { RemoveTemps(QDir(Dir), QString()); }

bool ReplaceFileContents(const QString& Path, const QByteArray& Bytes) {
  QString target = Path;
  QFileInfo link(Path);
  if (link.isSymLink()) {
    // The file the link names is replaced; the link stays.
    const QString resolved = link.canonicalFilePath();
    target = resolved.isEmpty() ? link.symLinkTarget() : resolved;
  }
  QFileInfo info(target);
  // A file without any write permission was made read-only on purpose: it
  // is not replaced, also not by a user whom the system would let write.
  constexpr QFile::Permissions kAnyWrite =
      QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
  const bool exists = info.exists();
  if (exists && (!info.isFile() || !info.isWritable() || !(info.permissions() & kAnyWrite)))
    return false;

  RemoveTemps(info.absoluteDir(), info.fileName());
  QString temp;
  const int fd = MakeTemp(target, temp);
  if (fd < 0) return exists && RewriteInPlace(target, Bytes);
  bool ok = WriteAll(fd, Bytes);
  struct stat st {};
  // The new file keeps the old one's permissions.
  if (ok && exists && ::stat(QFile::encodeName(target).constData(), &st) == 0)
    ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok ||
      ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
    ::unlink(QFile::encodeName(temp).constData());
    return false;
  }
  return true;
}
