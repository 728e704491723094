#pragma once
// The main window's logic without the window: the charts as data (which
// exist, their titles, threshold cursors, colours and layout), the level
// histories, and what follows each worker event: history shift, threshold
// sync in both directions, pending power and alarm-clearing requests,
// caption and power link, blinking of alarmed charts, alarm log lines and
// balloons, battery gauge. The window mirrors this state and draws it.
// Everything runs in the GUI thread.
#include <QRect>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "app/AppSetup.h"
#include "app/ChartLayout.h"
#include "app/WorkerPort.h"
#include "worker/DevProtocol.h"
#include "worker/DevRecords.h"

// One chart as the window draws it.
struct TChartState {
  QString Title;
  double CursorY = 0;  // threshold cursor, level units, 0..255
  bool CursorVisible = false;
  bool Gray = false;  // alarmed, in the lit blink phase
};

class TDisplayLogic {
 public:
  TDisplayLogic(IWorkerPort& Worker, TAppSetup& Setup);

  // The device title, also the caption of the no-device view.
  static QString DeviceTitle();

  // --- charts ---
  // Charts 0..ChartCount()-1 exist.
  int ChartCount() const { return chartCount_; }
  std::array<TChartState, kMaxChanels> Charts;
  std::array<THistory, kMaxChanels> Hs{};
  THistory Hx{};
  std::vector<int> gp;           // display position -> channel
  std::vector<TScopePos> SCpos;  // per channel
  bool F_FullScreen = false;
  int N_FullScreen = 0;
  int ActivScope = 0;
  // Bumped whenever the histories are handed to the charts anew, and when
  // the chart set or layout changes: the window redraws what changed.
  unsigned DataVersion = 0;
  unsigned LayoutVersion = 0;

  // Makes or frees charts to match the channel count, orders and lays them
  // out, and copies titles and thresholds onto them.
  void CreateGraphs();
  // Pixel rectangles of the charts in a chart area W x H beginning at y =
  // Top0; a chart that is not shown gets an empty rectangle.
  std::vector<QRect> ChartRects(int W, int H, int Top0) const;
  void ScDblClick(int Channel);
  void ScMouseEnter(int Channel) { ActivScope = Channel; }
  // The user dragged chart Channel's cursor to Y (kept to 0..255).
  void CursorDragged(int Channel, double Y);

  // --- worker events ---
  bool WorkerRun();
  bool WorkerNewSetup();
  bool WorkerNewLevels();
  void WorkerError() { ResetView(); }
  void ResetView();

  // --- user actions ---
  void ShowBattery(int Percent);
  void SetLevel(int Channel);
  void SetAllLevels();        // "Авто" and the chart menu's second item
  void SetActiveLevel();      // the chart menu's first item
  void RequestPowerToggle();  // the power link and the tray's power item

  // What the close handler decides: a power-off is sent when the device is
  // to follow the program, has channels and is on.
  static bool ShouldPowerOffAtExit(bool PowerApp, int Channels, bool Powered);
  bool ShouldPowerOffAtExit() const;

  // --- per-poll state ---
  int PBat = 0;
  bool FSyncRed = false;
  int divSyncRed = 0;
  QString SHint;
  bool F_START = true;
  bool F_REQ_POWER_ON_OFF = false;
  bool F_REQ_CLEAR_ALARMS = false;

  // --- what the window shows ---
  QString Caption = DeviceTitle();
  QString PowerCaption = QStringLiteral("Включить");  // power link and tray item
  bool PowerVisible = false;
  bool AvtoVisible = false;
  bool MenuAutoPopup = false;  // the charts' context menu opens
  std::array<bool, 4> BatLit{};
  QString BatHint = QStringLiteral("0%");

  // --- hooks ---
  std::function<void(const QString&)> Log;          // event log line
  std::function<void(const QString&)> ShowBalloon;  // tray balloon text
  std::function<void()> SetupOnRunEvent, SetBandsOnRunEvent, SetupUpdateFromSetups, SetupResetForm;
  std::function<bool()> AskCalibrateAll;  // "Калибровать все каналы?"
  // After every handler: the window mirrors the state.
  std::function<void()> OnChanged;

  // Number of channels the records describe, kept to the 22 slots.
  int Channels();
  QString BandCaptionOfChannel(int Channel);

 private:
  void Changed();
  // One pass of WorkerRun; false when it ended early because a device
  // command could not be queued.
  bool RunPass();
  // The steps of a pass, in their order.
  void FollowChannelCount();
  void SwitchOnAtStart(const TDevState& St);
  void FollowPowerEdge(TDevState& St, int N);
  void AdvanceHistories(const TDevState& St, int N);
  void ShowPowerDependentControls(const TDevState& St);  // chart menu, "Авто", battery
  bool WriteMovedThresholds(int N);
  bool ClearAlarmsIfRequested();
  bool RequestLevelsIfChanged(const TDevState& St);
  void TogglePowerIfRequested(const TDevState& St);
  void NotifyOtherWindows();
  void ShowPowerState(const TDevState& St);  // caption, power link, tray item
  void AdvanceBlinkPhase();
  // Colours the alarmed charts and returns their captions as the list.
  QString ColourAlarmedCharts(const TDevState& St, int N);
  void ReportAlarms(QString List);  // log line and balloon
  IWorkerPort& W;
  TAppSetup& S;
  int chartCount_ = 0;
};
