#include "app/FileReplace.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool ReplaceFileContents(const QString& Path, const QByteArray& Bytes) {
  QFileInfo info(Path);
  // A file without any write permission was made read-only on purpose: it
  // is not replaced, also not by a user whom the system would let write.
  constexpr QFile::Permissions kAnyWrite =
      QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
  if (info.exists() && (!info.isFile() || !info.isWritable() || !(info.permissions() & kAnyWrite)))
    return false;
  QSaveFile f(Path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(Bytes) != Bytes.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}
