// The program's entry: the main window against the device named by
// VARNOSK_TARGET (the USB device "VARN41" by default; "sim" for the
// simulated one inside the program).
#include <QApplication>

#include "app/Program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("varnosk"));
  // The window lives on in the tray when hidden; only "Выход" or closing
  // the window ends the program.
  app.setQuitOnLastWindowClosed(false);
  return RunProgram(app);
}
