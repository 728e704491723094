#include "app/SetupFile.h"

#include "app/FileReplace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
  std::array<uint8_t, TAppSetup::kSize> buf{};
  S.ToBytes(buf.data());
  return ReplaceFileContents(Path, QByteArray(reinterpret_cast<const char*>(buf.data()), buf.size()));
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
