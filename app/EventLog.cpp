#include "app/EventLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "app/Cp1251.h"
#include "app/SetupFile.h"
#include "link/MyProcs.h"

QString ProgramDir() { return SetupDir(); }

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

void TEventLog::Log(const QString& S) {
  if (!Setup.KeepLog) return;
  if (!FUseLog) {
    QString dir = Setup.LogFileDir.Text();
    if (dir.isEmpty()) dir = DefaultLogDir();
    if (!dir.endsWith('/')) dir += '/';
    // Only a damaged settings file has the log on without a file name: name
    // it from the clock, as switching the log on does.
    if (Setup.LogFileName.Length() == 0) {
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
  QByteArray bytes = Cp1251::Encode(line);
  QFile f(FNLog);
  bool ok = f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
  QString reason = f.errorString();
  f.close();
  if (ok && f.error() != QFileDevice::NoError) ok = false;
  if (ok) {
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
