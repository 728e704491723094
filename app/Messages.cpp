#include "app/Messages.h"

#include <QMessageBox>

namespace Messages {

std::function<void(const QString&, const QString&)> ErrorHook;
std::function<bool(const QString&, const QString&)> AskHook;

void Error(QWidget* Parent, const QString& Caption, const QString& Text) {
  if (ErrorHook) {
    ErrorHook(Caption, Text);
    return;
  }
  QMessageBox::critical(Parent, Caption, Text, QMessageBox::Ok);
}

bool AskYesNo(QWidget* Parent, const QString& Caption, const QString& Text) {
  if (AskHook) return AskHook(Caption, Text);
  return QMessageBox::warning(Parent, Caption, Text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace Messages
