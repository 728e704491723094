/*
 * Decides where the settings file lives, then reads and writes its fixed-size record.
 * ChooseSetupDir tries folders in priority order, and SetupDir feeds it this process's
 * environment. LoadAppSetup accepts only a file of exactly TAppSetup::kSize bytes, decodes it and
 * sanitises it. SaveAppSetup encodes the record and leaves the write to ReplaceFileContents. Reads
 * go through the replaceable OpenSetupFile hook.
 */
#include "app/SetupFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>

#include "app/FileReplace.h"
#include "link/MyProcs.h"

namespace {

// Appends '/' only when it is missing, so "a" gives "a/" and "a/" stays "a/". Callers then append
// file names directly.
QString WithSlash(QString Dir) {
  if (!Dir.endsWith('/')) Dir += '/';
  return Dir;
}

// An installed program's folder (/usr/bin, /usr/local/bin) is writable for
// root, but settings must not land there.
bool IsSystemDir(const QString& Dir) {
  // The path is cleaned and given a trailing slash before the test. So "/usr/bin" becomes
  // "/usr/bin/" and "/usr" becomes "/usr/", and both match the "/usr/" prefix, while
  // "/usr/../home" cleans to "/home/" and does not.
  const QString d = WithSlash(QDir::cleanPath(Dir));
  return d.startsWith(QStringLiteral("/usr/")) || d == QStringLiteral("/bin/") ||
         d == QStringLiteral("/sbin/");
}

}  // namespace

bool IsWritableDir(const QString& Dir) {
  const QByteArray path = QFile::encodeName(Dir);
  // stat follows links and must report a directory, and the process must also have write and
  // search permission on it.
  struct stat st {};
  return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path.constData(), W_OK | X_OK) == 0;
}

QString ChooseSetupDir(const TSetupPlaces& Places,
                       const std::function<bool(const QString&)>& Writable) {
  // An override wins whether or not it is writable, and the result of mkpath is ignored.
  if (!Places.Override.isEmpty()) {
    QDir().mkpath(Places.Override);  // a failure shows when a file is written
    return WithSlash(Places.Override);
  }
  // Writable is a parameter so callers can decide writability without touching real folders.
  if (!Places.ProgramDir.isEmpty() && !IsSystemDir(Places.ProgramDir) &&
      Writable(Places.ProgramDir))
    return WithSlash(Places.ProgramDir);
  // A relative $XDG_CONFIG_HOME is invalid and ignored.
  QString base = Places.ConfigHome;
  // An empty or relative config home falls back to Home + "/.config".
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = Places.Home + "/.config";
  const QString dir = QDir::cleanPath(base + "/varnosk");
  // The folder is created only when missing, and an existing folder's permissions are left
  // unchanged.
  if (!QFileInfo(dir).isDir()) {
    QDir().mkpath(base);
    // Private, as configuration folders are.
    QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return WithSlash(dir);
}

QString SetupDir() {
  return ChooseSetupDir({qEnvironmentVariable("VARNOSK_SETUP_DIR"), GetExeDir(),
                         qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath()});
}

QString SetupFilePath() { return SetupDir() + "Setup"; }

std::function<bool(QFile&)> OpenSetupFile = [](QFile& File) {
  return File.open(QIODevice::ReadOnly);
};

TSetupLoad LoadAppSetup(const QString& Path, const TAppSetup& Defaults, TAppSetup& S) {
  QFileInfo info(Path);  // follows links
  // A missing file or a file of any other size counts as Defaults, not ReadError, so no error box
  // is shown.
  if (!info.exists() || !info.isFile() || info.size() != TAppSetup::kSize) {
    S = Defaults;
    return TSetupLoad::Defaults;
  }
  QFile f(Path);
  std::array<uint8_t, TAppSetup::kSize> buf{};
  // An open failure or a short read gives defaults and ReadError.
  if (!OpenSetupFile(f) ||
      f.read(reinterpret_cast<char*>(buf.data()), buf.size()) != TAppSetup::kSize) {
    S = Defaults;
    return TSetupLoad::ReadError;
  }
  S = TAppSetup::FromBytes(buf.data());
  // The record is sanitised only after it has been decoded.
  SanitizeAppSetup(S);
  return TSetupLoad::Loaded;
}

bool SaveAppSetup(const QString& Path, const TAppSetup& S) {
  std::array<uint8_t, TAppSetup::kSize> buf{};
  S.ToBytes(buf.data());
  return ReplaceFileContents(Path,
                             QByteArray(reinterpret_cast<const char*>(buf.data()), buf.size()));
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
