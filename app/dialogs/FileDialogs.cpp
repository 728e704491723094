#include "app/dialogs/FileDialogs.h"

#include <QFileDialog>

namespace FileDialogs {

std::function<std::optional<QString>(const TChooseFile&)> ChooseFileHook;

std::optional<QString> ChooseFile(QWidget* Parent, const TChooseFile& Request) {
  if (ChooseFileHook) return ChooseFileHook(Request);
  QFileDialog dlg(Parent, Request.Title, Request.Dir);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::AnyFile);  // the file need not exist yet
  // Qt takes "Name (patterns)" and, with the details hidden, shows only
  // the name.
  QStringList filters;
  for (const TFileFilter& f : Request.Filters) filters << f.Name + " (" + f.Patterns + ')';
  dlg.setOption(QFileDialog::HideNameFilterDetails);
  dlg.setNameFilters(filters);
  dlg.selectFile(Request.FileName);
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dlg.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.first();
}

}  // namespace FileDialogs
