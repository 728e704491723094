#pragma once
// The settings file "Setup": read once at start, written once at exit.
#include <QString>

#include "app/AppSetup.h"

enum class TSetupLoad {
  Loaded,     // a 1312-byte file was read
  Defaults,   // no file, or one of another size: defaults, no message
  ReadError,  // the file could not be read: defaults after the read error box
};

// Folder of the settings file: $VARNOSK_SETUP_DIR when set, else the
// program's folder. With its trailing '/'.
QString SetupDir();
// SetupDir() + "Setup".
QString SetupFilePath();

// Fills S from the file, or with Defaults when the file is missing, of
// another size or unreadable. A loaded record is then sanitised in memory.
TSetupLoad LoadAppSetup(const QString& Path, const TAppSetup& Defaults, TAppSetup& S);

// Writes the record through a temporary file renamed over the old one, so a
// failed save leaves the previous file whole. A settings file made read-only
// (no write permission bit, or not writable by this user) is not replaced.
// False on any failure.
bool SaveAppSetup(const QString& Path, const TAppSetup& S);

// Texts of the two error boxes (caption "Внимание!").
QString SetupReadErrorText();
QString SetupWriteErrorText();
