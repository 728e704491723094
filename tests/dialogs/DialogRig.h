#pragma once
// Helpers for the service windows: boxes recorded with their captions,
// modal windows driven from inside their own loop, and the two windows
// beside the main window against the simulated device.
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/dialogs/CalibrWindow.h"
#include "app/dialogs/ServiceWorker.h"
#include "app/dialogs/SetBandsWindow.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/common/BandCaptions.h"
#include "tests/dialogs/BoxRecorder.h"

// Shows D modally and runs Body inside its loop; a window Body left open is
// closed afterwards. Returns the window's result.
inline int RunModal(QDialog& D, const std::function<void()>& Body) {
  QTimer::singleShot(0, &D, [&D, Body] {
    Body();
    if (D.isVisible()) D.done(-1);
  });
  return D.exec();
}

// Closes the calibration window whenever it is shown, counting the showings.
struct TCalibrCloser {
  QTimer Timer;
  int Shown = 0;
  explicit TCalibrCloser(TfrmCalibr& C) {
    Timer.setInterval(2);
    QObject::connect(&Timer, &QTimer::timeout, [this, &C] {
      if (!C.isVisible()) return;
      ++Shown;
      C.reject();
    });
    Timer.start();
  }
};

inline TAppSetup DefaultSetupForTests() { return DefaultAppSetup(DefaultBandCaptions(), 795, 581); }

// The main window against the simulator with the calibration and band
// windows made and wired as the program does.
struct TServiceRig : TWindowRig {
  TBoxRecorder Boxes;  // replaces the main rig's recorder
  TServiceWorker Service{*Worker};
  TfrmCalibr Calibr{Service, Window.get()};
  TfrmSetBands Bands{Service, Setup, Calibr, Window.get()};

  TServiceRig() {
    Window->Logic().SetBandsOnRunEvent = [this] { Bands.OnRunEvent(); };
    Bands.BandsFilePath = [this] { return Dir.path() + "/DEF_BANDS.SETUP"; };
  }
  ~TServiceRig() { Window->Logic().SetBandsOnRunEvent = nullptr; }

  std::vector<TSimRequest> RequestsOf(uint8_t Cmd) const {
    std::vector<TSimRequest> out;
    for (const TSimRequest& r : Sim.Requests())
      if (r.Cmd == Cmd) out.push_back(r);
    return out;
  }
};
