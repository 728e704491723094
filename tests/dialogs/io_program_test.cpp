// The program as started, against its simulated device: the main window's
// top bar and its key word open the data-exchange window, which shows the
// polling live.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/Program.h"
#include "app/dialogs/IOWindow.h"
#include "tests/dialogs/IOWindowRig.h"
#include "tests/dialogs/ProgramOnSim.h"

namespace {

// Returns the first top-level widget that is a TfrmIO, or null while none exists; the callback
// below treats null as "not yet" rather than as a failure.
TfrmIO* FindIOWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* io = qobject_cast<TfrmIO*>(w)) return io;
  return nullptr;
}

// Both kinds must be in the log: a sent line for device 01, command 02 with empty data, and a
// received one for the same command whose data is not empty, told apart by not ending in "[]".
bool ShowsPolling(TfrmIO* Io) {
  bool out = false, in = false;
  for (const TShownLine& l : ShownLines(Io->reLog)) {
    out |= l.Text.contains(" NDev:01 Cmd:02  []");
    in |= l.Text.contains(" NDev:01 Cmd:02  [") && !l.Text.endsWith("[]");
  }
  return out && in;
}

// Sends one key press per character, carrying only its text with no key code and no release,
// straight to the widget.
void TypeText(QWidget* W, const QString& Text) {
  for (QChar c : Text) {
    QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(W, &e);
  }
}

}  // namespace

TEST(IOProgram, TopBarDoubleClickAndKeyWordOpenTheLiveMonitor) {
  // The phase moves on at most one step per callback pass, so each step's effect is checked on a
  // later pass, after the event loop has run.
  enum { Waiting, ByDoubleClick, Hidden, ByKeyWord, Done } phase = Waiting;
  bool byDoubleClick = false, byKeyWord = false, hiddenAtStart = false;
  const int rc = RunProgramOnSim([&](TfrmVarnosk& w) {
    TfrmIO* io = FindIOWindow();
    // Nothing is done until the window exists and the main window reports its start done.
    if (io == nullptr || !w.StartDone()) return false;
    switch (phase) {
      case Waiting: {
        hiddenAtStart = !io->isVisible();
        const QPointF at(5, 5);
        // The double click lands at (5,5) in the top bar's own coordinates, with the global
        // position mapped from the same point.
        QMouseEvent e(QEvent::MouseButtonDblClick, at, w.TopBar()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.TopBar(), &e);
        phase = ByDoubleClick;
        break;
      }
      case ByDoubleClick:
        if (io->isVisible() && ShowsPolling(io)) {
          byDoubleClick = true;
          // Closing the window here lets the key-word step start from a hidden window, which the
          // next phase waits for.
          io->close();
          phase = Hidden;
        }
        break;
      case Hidden:
        if (!io->isVisible()) {
          TypeText(&w, "xZHMIK");
          phase = ByKeyWord;
        }
        break;
      case ByKeyWord:
        if (io->isVisible() && ShowsPolling(io)) {
          byKeyWord = true;
          phase = Done;
        }
        break;
      case Done:
        break;
    }
    // Returning true only at Done is what ends the run; until then the callback keeps being asked.
    return phase == Done;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(hiddenAtStart);
  EXPECT_TRUE(byDoubleClick);
  EXPECT_TRUE(byKeyWord);
}
