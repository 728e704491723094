#pragma once
// The settings file "Setup": read once at start, written once at exit.
#include <QString>
#include <functional>

#include "app/AppSetup.h"

class QFile;

enum class TSetupLoad {
  Loaded,     // a 1312-byte file was read
  Defaults,   // no file, or one of another size: defaults, no message
  ReadError,  // the file could not be read: defaults after the read error box
};

// Where the program's own files may live.
struct TSetupPlaces {
  QString Override;    // $VARNOSK_SETUP_DIR
  QString ProgramDir;  // the program file's folder
  QString ConfigHome;  // $XDG_CONFIG_HOME
  QString Home;        // the user's home folder
};

// True for an existing folder this process may create files in.
bool IsWritableDir(const QString& Dir);

// Folder of the settings file, the band list file and the default log
// folders, with its trailing '/': the override when set; else the program's
// folder when it is writable and not an installed system folder (under
// /usr); else <ConfigHome or Home/.config>/varnosk. The override and the
// configuration folder are created when missing.
QString ChooseSetupDir(const TSetupPlaces& Places,
                       const std::function<bool(const QString&)>& Writable = IsWritableDir);
// ChooseSetupDir for this process and its environment.
QString SetupDir();
// SetupDir() + "Setup".
QString SetupFilePath();

// Fills S from the file, or with Defaults when the file is missing, of
// another size or unreadable. A loaded record is then sanitised in memory.
TSetupLoad LoadAppSetup(const QString& Path, const TAppSetup& Defaults, TAppSetup& S);

// Opens the settings file for the load (read only). Tests replace it to
// make the read fail, which file permissions cannot do for an administrator.
extern std::function<bool(QFile& File)> OpenSetupFile;

// Writes the record through a temporary file renamed over the old one, so a
// failed save leaves the previous file whole. A settings file made read-only
// (no write permission bit, or not writable by this user) is not replaced.
// False on any failure.
bool SaveAppSetup(const QString& Path, const TAppSetup& S);

// Texts of the two error boxes (caption "Внимание!").
QString SetupReadErrorText();
QString SetupWriteErrorText();
