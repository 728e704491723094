#pragma once
// The data-exchange window on a link to the simulated USB device "VARN41",
// with the monitor's tick on a fake clock and message boxes recorded.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QThread>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "app/Messages.h"
#include "app/dialogs/IOWindow.h"
#include "link/CommandQueue.h"
#include "link/DeviceLink.h"
#include "platform/GuiThread.h"
#include "sim/SimDevice.h"
#include "sim/SimUsbLib.h"
#include "tests/app/MainWindowFixture.h"  // WaitUntil
#include "worker/DevWorker.h"

// Readable failures.
inline void PrintTo(const QString& S, std::ostream* Os) { *Os << '"' << S.toStdString() << '"'; }

struct TShownLine {
  QString Text;
  QColor Colour;
  bool operator==(const TShownLine&) const = default;
};

inline void PrintTo(const TShownLine& L, std::ostream* Os) {
  *Os << '"' << L.Text.toStdString() << "\" " << L.Colour.name().toStdString();
}

// What the monitor shows, line by line, with each line's colour.
inline std::vector<TShownLine> ShownLines(QPlainTextEdit* Log) {
  std::vector<TShownLine> lines;
  for (QTextBlock b = Log->document()->begin(); b.isValid(); b = b.next()) {
    if (b.text().isEmpty() && !b.next().isValid() && lines.empty()) break;
    QColor c;
    if (b.begin() != b.end()) c = b.begin().fragment().charFormat().foreground().color();
    lines.push_back({b.text(), c});
  }
  return lines;
}

struct TIORig {
  TFakeClock Clock{100000};
  TSimDevice Sim;
  TSimUsbLib Usb{Sim};
  std::unique_ptr<TDeviceLink> Link = std::make_unique<TDeviceLink>(Usb);
  std::unique_ptr<TfrmIO> Window;
  std::unique_ptr<TWorker> Worker;                  // made by the tests that poll
  std::vector<std::pair<QString, QString>> Errors;  // caption, text

  // The monitor's tick on the fake clock, on the real one (pictures), or
  // on one of the test's own.
  explicit TIORig(bool RealClock = false, IClock* MonitorClock = nullptr) {
    IClock& tick = MonitorClock ? *MonitorClock
                   : RealClock  ? static_cast<IClock&>(TSteadyClock::Instance())
                                : static_cast<IClock&>(Clock);
    Window = std::make_unique<TfrmIO>(*Link, tick);
    Messages::ErrorHook = [this](const QString& C, const QString& T) { Errors.push_back({C, T}); };
  }
  ~TIORig() {
    Window->hide();
    if (Worker) Worker->EndPolling();
    Link->Shutdown();  // no hook runs once the window is gone
    Window.reset();
    Worker.reset();
    Link.reset();
    Messages::ErrorHook = nullptr;
  }
  TfrmIO& W() { return *Window; }
  // The worker polling its own target, the simulated USB device.
  TWorker& StartWorker() {
    Worker = std::make_unique<TWorker>(*Link);
    Worker->Start();
    return *Worker;
  }
  std::vector<TShownLine> Lines() { return ShownLines(Window->reLog); }
  // Requests the device received with this command code.
  size_t Requests(uint8_t Cmd) {
    size_t n = 0;
    for (const TSimRequest& r : Sim.Requests()) n += r.Cmd == Cmd;
    return n;
  }
};
