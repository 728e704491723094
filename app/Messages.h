#pragma once
// The program's modal message boxes. Tests replace them through the hooks
// so no box ever waits for a click there.
#include <QString>
#include <functional>

class QWidget;

namespace Messages {

// A modal box with the error icon and an OK button. False when nobody
// answered it: CloseOpenBoxes ended it unread.
bool Error(QWidget* Parent, const QString& Caption, const QString& Text);
// A modal question with Yes and No and the warning icon; true for Yes.
bool AskYesNo(QWidget* Parent, const QString& Caption, const QString& Text);

// Ends every box of the two above that is open now, as if nobody answered
// (a question gives No). For a program that has to end without a person
// (a signal during a close): the calls waiting on the boxes return. True
// when there was one.
bool CloseOpenBoxes();
// Brings every box open now to the front, out of the task bar, for a person
// who asks for the program while it waits on one.
void RaiseOpenBoxes();

// When set, called instead of showing a box.
extern std::function<void(const QString& Caption, const QString& Text)> ErrorHook;
extern std::function<bool(const QString& Caption, const QString& Text)> AskHook;

}  // namespace Messages
