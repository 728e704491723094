#pragma once
// The program's file dialogs. Tests answer them through the hook, so no
// dialog ever waits for a click there.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace FileDialogs {

// One entry of the dialog's file types: the name shown, and the patterns
// (separated by blanks) it lets through, which the name does not repeat.
struct TFileFilter {
  QString Name;
  QString Patterns;
};

struct TChooseFile {
  QString Title;
  QList<TFileFilter> Filters;
  QString Dir;       // the folder it opens in
  QString FileName;  // the name it proposes
};

// A modal file dialog in which a name that does not exist yet may be
// chosen; no extension is added. The full path, or nothing when cancelled.
std::optional<QString> ChooseFile(QWidget* Parent, const TChooseFile& Request);

// When set, called instead of showing the dialog.
extern std::function<std::optional<QString>(const TChooseFile& Request)> ChooseFileHook;

}  // namespace FileDialogs
