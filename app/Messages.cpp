/*
 * Shows the program's modal error and yes/no boxes, or hands them to ErrorHook and AskHook when
 * those are set, and keeps a list of the boxes now inside exec. Run adds a box before exec and
 * takes it out after, so CloseOpenBoxes and RaiseOpenBoxes reach only boxes that are open. A box
 * ended by CloseOpenBoxes returns NoButton from exec, which Error reports as false and AskYesNo as
 * No.
 */
#include "app/Messages.h"

#include <QMessageBox>
#include <QPointer>
#include <vector>

namespace Messages {

std::function<void(const QString&, const QString&)> ErrorHook;
std::function<bool(const QString&, const QString&)> AskHook;

namespace {

// Boxes open now, innermost last.
std::vector<QPointer<QMessageBox>>& OpenBoxes() {
  static std::vector<QPointer<QMessageBox>> boxes;
  return boxes;
}

int Run(QMessageBox& Box) {
  OpenBoxes().push_back(&Box);
  const int result = Box.exec();
  // Also drops entries whose box is already destroyed, so the list never keeps dead pointers.
  std::erase_if(OpenBoxes(), [&Box](const QPointer<QMessageBox>& b) { return !b || b == &Box; });
  return result;
}

}  // namespace

bool Error(QWidget* Parent, const QString& Caption, const QString& Text) {
  if (ErrorHook) {
    ErrorHook(Caption, Text);
    return true;
  }
  QMessageBox box(QMessageBox::Critical, Caption, Text, QMessageBox::Ok, Parent);
  // OK gives QMessageBox::Ok and true; done(NoButton) from CloseOpenBoxes gives false.
  return Run(box) != QMessageBox::NoButton;
}

bool AskYesNo(QWidget* Parent, const QString& Caption, const QString& Text) {
  if (AskHook) return AskHook(Caption, Text);
  QMessageBox box(QMessageBox::Warning, Caption, Text, QMessageBox::Yes | QMessageBox::No, Parent);
  // Enter or a box ended unread both land on No.
  box.setDefaultButton(QMessageBox::No);
  return Run(box) == QMessageBox::Yes;
}

bool CloseOpenBoxes() {
  bool any = false;
  // Walks a copy, so the list can change during the loop without breaking it.
  for (const QPointer<QMessageBox>& b : std::vector<QPointer<QMessageBox>>(OpenBoxes())) {
    // One answered already waits only for its caller to go on.
    if (!b || !b->isVisible()) continue;
    b->done(QMessageBox::NoButton);
    any = true;
  }
  return any;
}

void RaiseOpenBoxes() {
  for (const QPointer<QMessageBox>& b : OpenBoxes()) {
    if (!b || !b->isVisible()) continue;
    b->setWindowState(b->windowState() & ~Qt::WindowMinimized);
    b->raise();
    b->activateWindow();
  }
}

}  // namespace Messages
