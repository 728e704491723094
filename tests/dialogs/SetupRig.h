#pragma once
// The settings window beside the main window, against the simulated device
// inside the test process, wired as the program wires it. The settings and
// the default log folder live in a temporary folder; the event log's clock
// is fixed; message boxes and the file dialog are answered by the test.
#include <QDateTime>
#include <QFile>
#include <optional>
#include <vector>

#include "app/Program.h"
#include "app/dialogs/FileDialogs.h"
#include "app/dialogs/SetupWindow.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/dialogs/BoxRecorder.h"
#include "worker/DevProtocol.h"

struct TSetupRig {
  std::unique_ptr<TWindowRig> R;
  std::unique_ptr<TfrmSetup> W;
  std::vector<TBox> Boxes;
  QDateTime Now{QDate(2026, 12, 10), QTime(14, 5, 7)};

  explicit TSetupRig(const std::function<void(TSimDevice&)>& BeforeWindow = {}) {
    R = std::make_unique<TWindowRig>([&](TWindowRig& r) {
      qputenv("VARNOSK_SETUP_DIR", r.Dir.path().toUtf8());
      if (BeforeWindow) BeforeWindow(r.Sim);
    });
    Messages::ErrorHook = [this](const QString& C, const QString& T) { Boxes.push_back({C, T}); };
    R->Log.Now = [this] { return Now; };
    W = std::make_unique<TfrmSetup>(*R->Worker, R->Setup, R->Log, R->Window.get());
    ConnectSetupWindow(*R->Window, *W);
  }
  ~TSetupRig() {
    FileDialogs::ChooseFileHook = nullptr;
    if (R->Window && R->Window->isVisible()) R->Window->close();
    W.reset();
    R.reset();
    qunsetenv("VARNOSK_SETUP_DIR");
  }

  TAppSetup& S() { return R->Setup; }
  TSimDevice& Sim() { return R->Sim; }
  QString Dir() const { return R->Dir.path(); }

  bool Start() { return R->StartAndWaitForCharts(); }
  // The main window's "Настройка".
  void ShowWindow() { R->Window->lbSetupClick(); }

  int Count(uint8_t Cmd) const {
    int n = 0;
    for (const TSimRequest& q : R->Sim.Requests()) n += q.Cmd == Cmd;
    return n;
  }
  std::vector<std::vector<uint8_t>> SetupWrites() const {
    std::vector<std::vector<uint8_t>> w;
    for (const TSimRequest& q : R->Sim.Requests())
      if (q.Cmd == DevCmd::WriteSetup) w.push_back(q.Data);
    return w;
  }
  // Until the device has answered N more state polls.
  bool WaitPolls(int N) {
    const int from = Count(DevCmd::State);
    return WaitUntil([&] { return Count(DevCmd::State) >= from + N + 1; }, 5000 + 1000 * N);
  }
};

inline QStringList FileLines(const QString& Path) {
  QFile f(Path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
