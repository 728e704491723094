#include "app/SetupFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <array>

QString SetupDir() {
  QString dir = qEnvironmentVariable("VARNOSK_SETUP_DIR");
  if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath();
  if (!dir.endsWith('/')) dir += '/';
  return dir;
}

QString SetupFilePath() { return SetupDir() + "Setup"; }

TSetupLoad LoadAppSetup(const QString& Path, const TAppSetup& Defaults, TAppSetup& S) {
  QFileInfo info(Path);  // follows links
  if (!info.exists() || !info.isFile() || info.size() != TAppSetup::kSize) {
    S = Defaults;
    return TSetupLoad::Defaults;
  }
  QFile f(Path);
  std::array<uint8_t, TAppSetup::kSize> buf{};
  if (!f.open(QIODevice::ReadOnly) ||
      f.read(reinterpret_cast<char*>(buf.data()), buf.size()) != TAppSetup::kSize) {
    S = Defaults;
    return TSetupLoad::ReadError;
  }
  S = TAppSetup::FromBytes(buf.data());
  SanitizeAppSetup(S);
  return TSetupLoad::Loaded;
}

bool SaveAppSetup(const QString& Path, const TAppSetup& S) {
  QFileInfo info(Path);
  // A file without any write permission was made read-only on purpose: it
  // is not replaced, also not by a user whom the system would let write.
  constexpr QFile::Permissions kAnyWrite =
      QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
  if (info.exists() && (!info.isFile() || !info.isWritable() || !(info.permissions() & kAnyWrite)))
    return false;
  std::array<uint8_t, TAppSetup::kSize> buf{};
  S.ToBytes(buf.data());
  QSaveFile f(Path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(reinterpret_cast<const char*>(buf.data()), buf.size()) != TAppSetup::kSize) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

QString SetupReadErrorText() {
  return QStringLiteral(
      "   Не удалось прочитать настройки программы.\r\n"
      "Возможно папка с программой защищена от записи,\r\n"
      " или необходим запуск программы с правами администратора.");
}

QString SetupWriteErrorText() {
  return QStringLiteral(
      "   Не удалось записать настройки программы.\r\n"
      "Возможно папка с программой защищена от записи,\r\n"
      " или необходим запуск программы с правами администратора.");
}
