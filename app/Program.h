#pragma once
// The program from start to end: the single-instance rule, the device
// backend, link and worker, the main window, the message loop, and an
// orderly teardown.
#include <functional>
#include <memory>

class QApplication;
class QCoreApplication;
class QTranslator;
class TfrmVarnosk;
class TfrmSetup;

struct TProgramOptions {
  // Called once the main window exists, before it is shown.
  std::function<void(TfrmVarnosk&)> OnWindowCreated;
  // How long a start waits for a running instance that neither confirms
  // the restore request nor ends; 0: the single-instance check's own bound.
  int InstanceGiveUpMs = 0;
};

// Returns the process exit code; 0 also for a second instance, which only
// asks the first one to come back and ends once it has; 1 when another
// instance holds the lock but neither answers nor ends (a hung one).
int RunProgram(QApplication& App, const TProgramOptions& Options = {});

// Qt's own texts (standard buttons, the file dialog) in Russian, like the
// rest of the program: loads Qt's Russian translation from Qt's translations
// folder and installs it in App. Without the file (its package missing) Qt
// stays English and nullptr comes back. Dropping the result uninstalls it.
std::unique_ptr<QTranslator> InstallQtTranslation(QCoreApplication& App);

// Keeps the GUI running until the command queue is empty or TimeoutMs
// passed; true when it emptied.
class TCommandQueue;
bool WaitForEmptyQueue(TCommandQueue& Queue, int TimeoutMs);

// Connects the settings window to the main window's hooks: shown from
// "Настройка", filled at the first paint and after each handshake, handed
// every poll, reset after a communication error; the chart grid follows its
// charts-per-row setting, and the event log shows a file name it chose.
void ConnectSetupWindow(TfrmVarnosk& Main, TfrmSetup& Setup);
