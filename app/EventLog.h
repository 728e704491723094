#pragma once
// The event log: one dated line per event appended to a text file in UTF-8
// without a byte-order mark (so the usual text tools show it), lines ended
// by CR LF. The file is opened and closed for every line. A line that cannot
// be written is dropped quietly: the failure is reported once
// (OnWriteFailed) and the next line simply tries again.
#include <QDateTime>
#include <QString>
#include <functional>

#include "app/AppSetup.h"

class TEventLog {
 public:
  explicit TEventLog(TAppSetup& Setup);

  // Appends "date time:  S" while KeepLog is set.
  void Log(const QString& S);
  // A new file name when KeepLog and NewLog are set, then the start line.
  void LogStartProgramm();
  // The exit line, then LogStop.
  void LogExitProgramm();
  // Forgets the path in use; the next line builds it anew.
  void LogStop();

  // DDMMYYYY_HHMMSS.log from the current time.
  QString NewLogFileName() const;
  // The program folder's "Log" subfolder (no final '/'), created when missing.
  QString DefaultLogDir() const;

  // The folder the lines go into: the settings' folder, or the default one
  // (created when missing) when they hold none or a relative one.
  QString LogDir() const;

  bool UseLog() const { return FUseLog; }
  QString LogPath() const { return FNLog; }

  // Current local time; tests replace it.
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
  // Called once when a line cannot be written (not again until a line has
  // been written), with the path and the reason. Must not block.
  std::function<void(const QString& Path, const QString& Reason)> OnWriteFailed;
  // Called after the file name was changed here (the settings window shows
  // it): a new file at start, or a name for a log that had none.
  std::function<void()> OnFileNameChanged;

 private:
  // The settings hold a folder of their own for the log.
  bool HasOwnFolder() const;

  TAppSetup& Setup;
  bool FUseLog = false;
  QString FNLog;
  bool failedReported_ = false;
};

// Folder for the program's own files, that of the settings file
// (SetupDir); with a final '/'.
QString ProgramDir();
