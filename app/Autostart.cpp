#include "app/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString AutostartName(const QString& ProgramFile) {
  QString name = QFileInfo(ProgramFile).fileName();
  int dot = name.indexOf('.');
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString AutostartEntryPath(const QString& Name) {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.config";
  return base + "/autostart/" + Name + ".desktop";
}

namespace {

// Exec quoting of the desktop entry format.
QString QuoteExec(const QString& Path) {
  static const QString special = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool needs = false;
  for (QChar c : Path)
    if (special.contains(c)) needs = true;
  if (!needs) return Path;
  QString q = "\"";
  for (QChar c : Path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  // The desktop entry value itself escapes backslashes once more.
  return q.replace("\\", "\\\\");
}

}  // namespace

void ApplyAutostart(bool StartWin, const QString& ProgramPath) {
  QString name = AutostartName(ProgramPath);
  if (name.isEmpty()) return;
  QString path = AutostartEntryPath(name);
  QFileInfo info(path);
  if (StartWin) {
    if (info.exists() || info.isSymLink()) return;  // kept as it is, whatever it holds
    if (!QDir().mkpath(info.absolutePath())) return;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    QByteArray text = "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() +
                      "\nExec=" + QuoteExec(ProgramPath).toUtf8() + "\nTerminal=false\n";
    f.write(text);
    f.commit();
  } else {
    if (info.exists() || info.isSymLink()) QFile::remove(path);
  }
}
