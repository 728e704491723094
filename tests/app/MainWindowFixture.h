#pragma once
// The main window against the simulated device, inside the test process:
// the same pieces the program builds, with the settings in a temporary
// folder and message boxes recorded instead of shown.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include "app/EventLog.h"
#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/Program.h"
#include "link/DeviceLink.h"
#include "platform/GuiThread.h"
#include "sim/SimDevice.h"
#include "sim/SimUsbLib.h"
#include "worker/DevWorker.h"

inline bool WaitUntil(const std::function<bool()>& Cond, int TimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!Cond()) {
    if (t.elapsed() > TimeoutMs) return false;
    GuiThread::ProcessMessages();
    QThread::msleep(2);
  }
  return true;
}

struct TWindowRig {
  QTemporaryDir Dir;
  TSimDevice Sim;
  TSimUsbLib Usb{Sim};
  std::unique_ptr<TDeviceLink> Link = std::make_unique<TDeviceLink>(Usb);
  std::unique_ptr<TWorker> Worker = std::make_unique<TWorker>(*Link);
  TAppSetup Setup;
  TEventLog Log{Setup};
  std::unique_ptr<TfrmVarnosk> Window;
  std::vector<QString> Errors;

  explicit TWindowRig(const std::function<void(TWindowRig&)>& BeforeWindow = {}) {
    Messages::ErrorHook = [this](const QString&, const QString& Text) { Errors.push_back(Text); };
    Messages::AskHook = [](const QString&, const QString&) { return false; };
    TfrmVarnosk::TrayAvailable = [] { return true; };  // a desktop with a tray
    if (BeforeWindow) BeforeWindow(*this);
    Window = std::make_unique<TfrmVarnosk>(*Worker, Setup, Log, SetupPath());
    Window->WaitForQueue = [this] { WaitForEmptyQueue(Link->Queue(), 2000); };
  }
  ~TWindowRig() {
    if (Window && Window->isVisible()) Window->close();
    Window.reset();
    Worker->EndPolling();
    Link->Shutdown();
    Worker.reset();
    Link.reset();
    Messages::ErrorHook = nullptr;
    Messages::AskHook = nullptr;
    TfrmVarnosk::TrayAvailable = nullptr;
  }
  QString SetupPath() const { return Dir.path() + "/Setup"; }

  // Shown, handshake done, charts built for every channel of the simulator.
  bool StartAndWaitForCharts(int Channels = 13) {
    Window->show();
    return WaitUntil(
        [&] {
          return Window->StartDone() && Window->Logic().ChartCount() == Channels &&
                 Window->Logic().PowerVisible;
        },
        60000);
  }
};
