#include "app/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>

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

bool IsControl(QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F); }

// A control character cannot stand in a desktop entry value: a newline would
// end the line and start another key, and no quoting lets the others in.
bool HasControlChar(const QString& S) { return std::any_of(S.begin(), S.end(), IsControl); }

// The path for a one-line notice: control characters as \n, \r or \xNN.
QString VisibleText(const QString& S) {
  QString v;
  for (QChar c : S) {
    if (c == '\n')
      v += QStringLiteral("\\n");
    else if (c == '\r')
      v += QStringLiteral("\\r");
    else if (IsControl(c))
      v += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar('0'));
    else
      v += c;
  }
  return v;
}

// The escapes of a string value: a backslash is doubled, and a leading blank
// (which a reader would drop) is written as \s.
QString EscapeValue(const QString& S) {
  QString v = S;
  v.replace('\\', QStringLiteral("\\\\"));
  if (v.startsWith(' ')) v.replace(0, 1, QStringLiteral("\\s"));
  return v;
}

// The program path as the Exec key's one argument: quoted when it holds a
// reserved character, with '"', '`', '$' and '\' escaped inside the quotes;
// a literal '%' is doubled so it is not read as a field code. The string
// escapes come on top.
QString QuoteExec(const QString& Path) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool needs = false;
  for (QChar c : Path)
    if (reserved.contains(c)) needs = true;
  QString q;
  if (needs) q += '"';
  for (QChar c : Path) {
    if (needs && (c == '"' || c == '`' || c == '$' || c == '\\')) q += '\\';
    q += c;
    if (c == '%') q += '%';
  }
  if (needs) q += '"';
  return EscapeValue(q);
}

}  // namespace

void ApplyAutostart(bool StartWin, const QString& ProgramPath) {
  QString name = AutostartName(ProgramPath);
  if (name.isEmpty()) return;
  QString path = AutostartEntryPath(name);
  QFileInfo info(path);
  if (StartWin) {
    if (info.exists() || info.isSymLink()) return;  // kept as it is, whatever it holds
    if (HasControlChar(ProgramPath)) {
      std::fprintf(stderr,
                   "varnosk: autostart entry not written: the program's path holds a control "
                   "character: %s\n",
                   qPrintable(VisibleText(ProgramPath)));
      return;
    }
    if (!QDir().mkpath(info.absolutePath())) return;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    QByteArray text = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(name).toUtf8() +
                      "\nExec=" + QuoteExec(ProgramPath).toUtf8() + "\nTerminal=false\n";
    f.write(text);
    f.commit();
  } else {
    if (info.exists() || info.isSymLink()) QFile::remove(path);
  }
}
