#include "app/Program.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <memory>

#include "app/EventLog.h"
#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/SetupFile.h"
#include "app/dialogs/CalibrWindow.h"
#include "app/dialogs/IOWindow.h"
#include "app/dialogs/ServiceWorker.h"
#include "app/dialogs/SetBandsWindow.h"
#include "app/dialogs/SetupWindow.h"
#include "link/CommandQueue.h"
#include "link/DeviceLink.h"
#include "platform/GuiThread.h"
#include "platform/LibFtdiBackend.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "sim/SimDevice.h"
#include "sim/SimUsbLib.h"
#include "worker/DevWorker.h"
#include "worker/WorkerTarget.h"

bool WaitForEmptyQueue(TCommandQueue& Queue, int TimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (Queue.Count() > 0) {
    if (t.elapsed() >= TimeoutMs) return false;
    GuiThread::WaitForEvents(5);
  }
  return true;
}

std::unique_ptr<QTranslator> InstallQtTranslation(QCoreApplication& App) {
  auto t = std::make_unique<QTranslator>();
  if (!t->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return nullptr;
  if (!App.installTranslator(t.get())) return nullptr;
  return t;
}

void ConnectSetupWindow(TfrmVarnosk& Main, TfrmSetup& Setup) {
  Main.ShowSetup = [&Setup] {
    // The window's own fill of its controls while it is shown copies nothing.
    Setup.FUpdateFromSetup = true;
    Setup.show();
    Setup.raise();
    Setup.activateWindow();
    Setup.FUpdateFromSetup = false;
  };
  Main.UpdateSetup = [&Setup] { Setup.UpdateFromSetups(); };
  TDisplayLogic& logic = Main.Logic();
  logic.SetupOnRunEvent = [&Setup] { Setup.OnRunEvent(); };
  logic.SetupResetForm = [&Setup] { Setup.ResetForm(); };
  Setup.RebuildCharts = [&Main] { Main.CreateGraphs(); };
}

int RunProgram(QApplication& App, const TProgramOptions& Options) {
  // Decided before any window, transport or thread exists.
  const QString key = TSingleInstance::KeyForProgram(QCoreApplication::applicationFilePath());
  TSingleInstance instance(key);
  if (Options.InstanceGiveUpMs > 0) instance.GiveUpMs = Options.InstanceGiveUpMs;
  switch (instance.AlreadyRunning()) {
    case TOtherInstance::None:
      break;
    case TOtherInstance::Restored:
      QApplication::beep();
      return 0;
    case TOtherInstance::NotAnswering:
      // Neither a second window nor a silent end: the user learns why.
      std::fprintf(stderr,
                   "varnosk: another instance holds %s but neither answers nor ends; "
                   "not started\n",
                   qPrintable(TSingleInstance::LockPath(key)));
      return 1;
  }

  // A logout, kill or Ctrl+C closes as "Выход" does, but waits for nobody. The
  // handlers stay until the end, so a signal during the teardown changes
  // nothing; one during the close ends a box it waits on. Until the main
  // window exists, one ends the box its making waits on (settings that
  // cannot be read), and the window, never shown, closes as soon as it
  // exists; one that comes later closes it from the event loop.
  TQuitSignals quitSignals;
  TfrmVarnosk* mainWindow = nullptr;
  bool quitBeforeWindow = false;
  quitSignals.SetHandler([&mainWindow, &quitBeforeWindow](int) {
    if (mainWindow) {
      mainWindow->CloseUnattended();
      return;
    }
    quitBeforeWindow = true;
    Messages::CloseOpenBoxes();
  });
  const std::unique_ptr<QTranslator> qtTranslation = InstallQtTranslation(App);

  TWorkerTarget target = WorkerTargetFromEnv();
  std::unique_ptr<TSimDevice> simDevice;
  std::unique_ptr<IUsbSerialLib> usb;
  if (target.Kind == TTargetKind::Sim) {
    simDevice = std::make_unique<TSimDevice>();
    usb = std::make_unique<TSimUsbLib>(*simDevice);
  } else {
    usb = std::make_unique<TLibFtdiBackend>();
  }
  auto link = std::make_unique<TDeviceLink>(*usb);
  link->LogDir = (SetupDir() + "~Log").toStdString();  // beside the settings file
  auto worker = std::make_unique<TWorker>(*link);
  worker->SetTarget(target);

  TAppSetup appSetup;
  TEventLog eventLog(appSetup);
  int rc = 0;
  // Until the window exists, a later start can only meet a box the start
  // waits on (settings that cannot be read): it comes to the front, and the
  // later start ends, since this one runs once the box is answered.
  instance.OnRestoreRequest = [&quitBeforeWindow] {
    if (quitBeforeWindow) return TRestoreAnswer::Closing;
    Messages::RaiseOpenBoxes();
    return TRestoreAnswer::Restored;
  };
  {
    TfrmVarnosk window(*worker, appSetup, eventLog, SetupFilePath());
    mainWindow = &window;
    instance.OnRestoreRequest = [&window, &quitBeforeWindow] {
      // A closing window does not come back: the later start waits for the
      // lock and runs in its place. Meanwhile what the close waits on comes
      // to the front, so the person who started it sees what holds it.
      if (window.Closing() || quitBeforeWindow) {
        Messages::RaiseOpenBoxes();
        return TRestoreAnswer::Closing;
      }
      window.mnuTrayShowClick();
      return TRestoreAnswer::Restored;
    };
    window.WaitForQueue = [&link] { WaitForEmptyQueue(link->Queue(), 2000); };
    window.OnClosed = [&App] { App.quit(); };
    // Created after the main window, like the other service windows.
    TServiceWorker serviceWorker(*worker);
    TfrmCalibr calibr(serviceWorker, &window);
    TfrmSetBands setBands(serviceWorker, appSetup, calibr, &window);
    window.Logic().SetBandsOnRunEvent = [&setBands] { setBands.OnRunEvent(); };
    TfrmSetup setupWindow(*worker, appSetup, eventLog, &window);
    ConnectSetupWindow(window, setupWindow);
    setupWindow.ShowBandsDialog = [&setBands] { setBands.Execute(); };
    // The last window made; hidden until the main window asks for it.
    TfrmIO io(*link);
    window.ShowIO = [&io] {
      io.show();
      io.raise();
      io.activateWindow();
    };
    if (Options.OnWindowCreated) Options.OnWindowCreated(window);
    if (quitBeforeWindow)
      QTimer::singleShot(0, &window, [&window] { window.CloseUnattended(); });
    else
      window.show();
    rc = App.exec();
    quitSignals.SetHandler(nullptr);
    mainWindow = nullptr;
    instance.OnRestoreRequest = nullptr;
    io.hide();
    // Again: a band dialog left by the quit has started polling once more.
    worker->EndPolling();
    link->Shutdown();  // before the windows go: the queue thread calls their hooks
    window.Logic().SetBandsOnRunEvent = nullptr;
  }
  worker.reset();
  link.reset();
  return rc;
}
