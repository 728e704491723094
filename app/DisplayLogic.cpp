/*
 * Reacts to worker events by reading device records through the worker port W and updating the
 * chart and caption state the window mirrors, with the settings S supplying band captions, band
 * order, charts per row and options. WorkerRun runs one pass of fixed steps: it rebuilds the
 * charts if the channel count moved, tracks power edges, shifts the histories, then queues
 * threshold writes, alarm clearing, level requests and power toggles, stopping at the first
 * command the worker refuses. CreateGraphs builds the charts from each channel's band position in
 * BandOrder through DisplayOrder and GridLayout; it is reached from a channel-count change, a new
 * setup and ResetView. The event handlers finish through Changed, which calls OnChanged so the
 * window can redraw.
 */
#include "app/DisplayLogic.h"

#include <algorithm>
#include <cmath>

namespace {
// Display key of a channel whose band is unknown: after every known band.
constexpr int kUnknownBandKey = 1000;
}  // namespace

TDisplayLogic::TDisplayLogic(IWorkerPort& Worker, TAppSetup& Setup) : W(Worker), S(Setup) {
  // Hx is the time axis of a history: slot k gets k-299, so the newest sample at index 299 sits at
  // 0 and the oldest at -299.
  for (int k = 0; k < 300; ++k) Hx[k] = k - 299;
}

QString TDisplayLogic::DeviceTitle() { return QStringLiteral("\"ВАРНОСК-51\""); }

int TDisplayLogic::Channels() {
  // The reported count is capped so it can index Charts and Hs.
  int n = W.DevInfo().Chanels.Size;
  return n > kMaxChanels ? kMaxChanels : n;
}

QString TDisplayLogic::BandCaptionOfChannel(int Channel) {
  int band = W.DevInfo().Chanels.Ch[Channel].BandId;
  // A band at or above kSetupBands has no stored caption, so its channel gets an empty title.
  if (band >= kSetupBands) return QString();
  return S.BandCaption[band].Text();
}

void TDisplayLogic::Changed() {
  if (OnChanged) OnChanged();
}

void TDisplayLogic::CreateGraphs() {
  int n = Channels();
  std::vector<int> keys(n);
  for (int i = 0; i < n; ++i) {
    int band = W.DevInfo().Chanels.Ch[i].BandId;
    keys[i] = band < kSetupBands ? S.BandOrder[band] : kUnknownBandKey;
    // Only slots beyond the previous chart count are reset, so existing charts keep their Gray
    // state; titles, cursors and visibility are rewritten below for all.
    if (i >= chartCount_) Charts[i] = TChartState{};  // a new chart
  }
  for (int i = n; i < kMaxChanels; ++i) Charts[i] = TChartState{};
  chartCount_ = n;
  gp = DisplayOrder(keys);
  for (int i = 0; i < n; ++i) {
    Charts[i].Title = BandCaptionOfChannel(i);
    Charts[i].CursorY = W.DevSetup().L[i];
    Charts[i].CursorVisible = W.DevState().F_POWERED;
  }
  SCpos = GridLayout(gp, n, S.GraphInRow);
  // Full screen ends when its chart no longer exists, e.g. N_FullScreen 5 after the count drops to
  // 4.
  if (F_FullScreen && (N_FullScreen < 0 || N_FullScreen >= n)) F_FullScreen = false;
  ++LayoutVersion;
  ++DataVersion;
}

std::vector<QRect> TDisplayLogic::ChartRects(int Wd, int H, int Top0) const {
  std::vector<QRect> r(chartCount_);
  for (int i = 0; i < chartCount_; ++i) {
    // In full screen only chart N_FullScreen gets the whole area; the rest get empty rectangles.
    // Otherwise a zero width means GridLayout placed no chart there.
    if (F_FullScreen)
      r[i] = i == N_FullScreen ? QRect(0, Top0, Wd, H) : QRect();
    else if (i < int(SCpos.size()) && SCpos[i].Width > 0)
      r[i] = ScopeRect(SCpos[i], Wd, H, Top0);
  }
  return r;
}

void TDisplayLogic::ScDblClick(int Channel) {
  if (Channel < 0 || Channel >= chartCount_) return;
  F_FullScreen = !F_FullScreen;
  N_FullScreen = Channel;
  ++LayoutVersion;
  Changed();
}

void TDisplayLogic::CursorDragged(int Channel, double Y) {
  if (Channel < 0 || Channel >= chartCount_) return;
  // NaN is dropped because std::clamp would pass it through unchanged.
  if (std::isnan(Y)) return;
  Charts[Channel].CursorY = std::clamp(Y, 0.0, 255.0);
}

bool TDisplayLogic::WorkerRun() {
  RunPass();
  Changed();
  // True even when the pass ended early; the window is refreshed either way.
  return true;
}

bool TDisplayLogic::RunPass() {
  TDevState& st = W.DevState();
  FollowChannelCount();
  // Read after FollowChannelCount so it matches the charts just rebuilt.
  const int n = Channels();
  SwitchOnAtStart(st);
  FollowPowerEdge(st, n);
  AdvanceHistories(st, n);
  ShowPowerDependentControls(st);
  // A device command that cannot be queued ends the pass.
  if (!WriteMovedThresholds(n)) return false;
  if (!ClearAlarmsIfRequested()) return false;
  if (!RequestLevelsIfChanged(st)) return false;
  TogglePowerIfRequested(st);
  NotifyOtherWindows();
  ShowPowerState(st);
  AdvanceBlinkPhase();
  // The other windows may have rebuilt the charts.
  ReportAlarms(ColourAlarmedCharts(st, std::min(Channels(), chartCount_)));
  return true;
}

void TDisplayLogic::FollowChannelCount() {
  // A configuration write the device acknowledged may have changed the
  // channel count since the charts were built.
  if (Channels() != chartCount_) CreateGraphs();
}

void TDisplayLogic::SwitchOnAtStart(const TDevState& St) {
  // The request stays until its command is queued.
  if (!F_START) return;
  if (S.PowerApp && !St.F_POWERED) {
    if (W.PowerOnOff(true)) F_START = false;
  } else {
    F_START = false;
  }
}

void TDisplayLogic::FollowPowerEdge(TDevState& St, int N) {
  // OldPowered holds the last seen power state, so cursor changes and the history wipe happen once
  // per edge, not on every pass.
  if (St.F_POWERED && !St.OldPowered) {
    for (int i = 0; i < N; ++i) Charts[i].CursorVisible = true;
    St.OldPowered = true;
  } else if (!St.F_POWERED && St.OldPowered) {
    for (int i = 0; i < N; ++i) Charts[i].CursorVisible = false;
    St.OldPowered = false;
    // Zeroing the histories keeps old levels off the charts once power returns.
    for (int i = 0; i < N; ++i) Hs[i].fill(0);
    ++DataVersion;
  }
}

void TDisplayLogic::AdvanceHistories(const TDevState& St, int N) {
  if (!St.F_NEW_DATA) return;
  if (St.F_POWERED)
    for (int i = 0; i < N; ++i) {
      // Shifts each history one slot left, dropping index 0, and stores the new level at 299, the
      // newest end.
      std::move(Hs[i].begin() + 1, Hs[i].end(), Hs[i].begin());
      Hs[i][299] = St.Band[i].Level;
    }
  ++DataVersion;  // redrawn also when nothing moved
}

void TDisplayLogic::ShowPowerDependentControls(const TDevState& St) {
  MenuAutoPopup = St.F_POWERED;
  AvtoVisible = St.F_POWERED;
  ShowBattery(St.PBat);
}

bool TDisplayLogic::WriteMovedThresholds(int N) {
  // A cursor outside one byte is moved back to the nearest byte value.
  TDevSetup ds = W.DevSetup();
  bool differ = false;
  for (int i = 0; i < N; ++i) {
    // A cursor at 127.5 rounds to 128 and one at 300 clamps to 255; only an out-of-range cursor is
    // snapped back, so an in-range fractional cursor keeps its place on screen.
    int v = std::clamp(RoundHalfEven(Charts[i].CursorY), 0, 255);
    if (v != Charts[i].CursorY && (Charts[i].CursorY < 0 || Charts[i].CursorY > 255))
      Charts[i].CursorY = v;
    ds.L[i] = uint8_t(v);
    // Compared with the worker's current setup, so a write is queued only when some threshold byte
    // changes; the other fields of ds are copied unchanged.
    if (ds.L[i] != W.DevSetup().L[i]) differ = true;
  }
  return !differ || W.WriteDevSetup(ds);
}

bool TDisplayLogic::ClearAlarmsIfRequested() {
  // Used up also when the command is refused; older firmware has no such
  // command and the request is dropped.
  if (!F_REQ_CLEAR_ALARMS) return true;
  F_REQ_CLEAR_ALARMS = false;
  return W.Firmware() < kClearAlarmsFirmware || W.ClearAlarms();
}

bool TDisplayLogic::RequestLevelsIfChanged(const TDevState& St) {
  return !St.F_NEW_LEVELS || W.GetLevels();
}

void TDisplayLogic::TogglePowerIfRequested(const TDevState& St) {
  // The request stays until its command is queued.
  if (F_REQ_POWER_ON_OFF && W.PowerOnOff(!St.F_POWERED)) F_REQ_POWER_ON_OFF = false;
}

void TDisplayLogic::NotifyOtherWindows() {
  if (SetupOnRunEvent) SetupOnRunEvent();
  if (SetBandsOnRunEvent) SetBandsOnRunEvent();
}

void TDisplayLogic::ShowPowerState(const TDevState& St) {
  // The suffix shows whenever the EEPROM flag is set, in either power state.
  QString suffix = St.F_EEPROM ? QStringLiteral(" E_EEPROM") : QString();
  if (St.F_POWERED) {
    Caption = DeviceTitle() + QStringLiteral(" ВКЛЮЧЕН.") + suffix;
    PowerCaption = QStringLiteral("Выключить");
  } else {
    Caption = DeviceTitle() + QStringLiteral(" ВЫКЛЮЧЕН.") + suffix;
    PowerCaption = QStringLiteral("Включить");
  }
  PowerVisible = true;
}

void TDisplayLogic::AdvanceBlinkPhase() {
  // The phase flips on every second pass, so alarmed charts blink with a period of four passes.
  if (++divSyncRed >= 2) {
    divSyncRed = 0;
    FSyncRed = !FSyncRed;
  }
}

QString TDisplayLogic::ColourAlarmedCharts(const TDevState& St, int N) {
  // In channel order, each alarmed caption followed by ", ".
  QString list;
  for (int i = 0; i < N; ++i) {
    // An over-level band counts only while the device is on, and its chart is gray only in the lit
    // phase.
    bool alarmed = St.Band[i].Over && St.F_POWERED;
    if (alarmed) list += BandCaptionOfChannel(i) + QStringLiteral(", ");
    Charts[i].Gray = alarmed && FSyncRed;
  }
  return list;
}

void TDisplayLogic::ReportAlarms(QString List) {
  // Only a change to a non-empty alarm list is reported.
  QString balloon;
  QString logText;
  if (!List.isEmpty()) {
    List.remove(List.size() - 2, 1);  // the final ", " becomes " "
    logText = QStringLiteral("Превышение уровня: ") + List;
    balloon = QStringLiteral("Превышение уровня:\r\n") + List;
  }
  // SHint remembers the last reported balloon: an unchanged list reports nothing, and an empty
  // list only clears it, so the same alarm is reported again when it comes back.
  if (balloon == SHint) return;
  SHint = balloon;
  if (SHint.isEmpty()) return;
  if (Log) Log(logText);
  if (S.EnaMessages && ShowBalloon) ShowBalloon(SHint);
}

bool TDisplayLogic::WorkerNewSetup() {
  // The setup flag byte and the hardware mode byte are split into one bool per bit before the
  // charts are rebuilt.
  uint8_t flags = W.DevSetup().Flags;
  TDevSetupFlags& f = W.DevSetupFlags();
  f.F_ALARM = flags & SetupBits::F_ALARM;
  f.F_SNDOFF = flags & SetupBits::F_SNDOFF;
  f.F_RUN_EXT_POW = flags & SetupBits::F_RUN_EXT_POW;
  uint8_t mode = W.HardInfo().Mode;
  TModeFlags& m = W.ModeFlags();
  m.F_SKAT_MODE = mode & ModeBits::F_SKAT_MODE;
  m.F_SKAT_SOUND_FIRST = mode & ModeBits::F_SKAT_SOUND_FIRST;
  m.F_SUPERMODE = mode & ModeBits::F_SUPERMODE;
  m.F_VOL_BTN = mode & ModeBits::F_VOL_BTN;
  CreateGraphs();
  Changed();
  if (SetupUpdateFromSetups) SetupUpdateFromSetups();
  return true;
}

bool TDisplayLogic::WorkerNewLevels() {
  // Limited to charts that exist, in case the channel count grew before CreateGraphs has run.
  int n = std::min(Channels(), chartCount_);
  for (int i = 0; i < n; ++i) {
    Charts[i].Title = BandCaptionOfChannel(i);
    Charts[i].CursorY = W.DevSetup().L[i];
    Charts[i].CursorVisible = W.DevState().F_POWERED;
  }
  Changed();
  return true;
}

void TDisplayLogic::ResetView() {
  Caption = DeviceTitle();
  F_FullScreen = false;
  for (THistory& h : Hs) h.fill(0);
  // A channel count of zero makes CreateGraphs below free every chart.
  W.DevInfo().Chanels.Size = 0;
  CreateGraphs();
  ShowBattery(0);
  PowerCaption = QStringLiteral("Включить");
  PowerVisible = false;
  AvtoVisible = false;
  MenuAutoPopup = false;
  if (SetupResetForm) SetupResetForm();
  F_REQ_CLEAR_ALARMS = false;
  Changed();
}

void TDisplayLogic::ShowBattery(int Percent) {
  PBat = Percent;
  BatHint = QString::number(Percent) + '%';
  // Any percentage from 25 to 1000 lights the first segment; 60 lights two and 100 or more lights
  // all four; below 25 lights none.
  bool ok = Percent >= 25 && Percent <= 1000;
  BatLit = {ok, ok && Percent >= 50, ok && Percent >= 75, ok && Percent >= 100};
}

void TDisplayLogic::SetLevel(int Channel) {
  if (Channel >= 0 && Channel < chartCount_) {
    int32_t m = 0;
    // Takes the peak of the newest 11 samples, starting from 0 so negative levels are ignored; a
    // peak of 100 puts the cursor at 105.
    for (int k = 289; k <= 299; ++k)
      if (Hs[Channel][k] > m) m = Hs[Channel][k];
    // A threshold is one byte: the cursor goes no higher than 255.
    Charts[Channel].CursorY = std::min(m + 5, 255);
  }
  // The clear-alarms request is set whatever the channel, to be sent by the next pass.
  F_REQ_CLEAR_ALARMS = true;
}

void TDisplayLogic::SetAllLevels() {
  int n = std::min(Channels(), chartCount_);
  bool any = false;
  // Over-level channels are searched over every reported channel; calibrate-all is offered only
  // when none was over and covers only existing charts.
  for (int i = 0; i < Channels(); ++i)
    if (W.DevState().Band[i].Over) {
      SetLevel(i);
      any = true;
    }
  if (!any && AskCalibrateAll && AskCalibrateAll())
    for (int i = 0; i < n; ++i) SetLevel(i);
  Changed();
}

void TDisplayLogic::SetActiveLevel() {
  SetLevel(ActivScope);
  Changed();
}

void TDisplayLogic::RequestPowerToggle() {
  // The flag is set only while the I/O state is iosRun; the next pass sends the toggle.
  if (W.IoState() == iosRun) F_REQ_POWER_ON_OFF = true;
}

bool TDisplayLogic::ShouldPowerOffAtExit(bool PowerApp, int Channels, bool Powered) {
  return PowerApp && Channels != 0 && Powered;
}

bool TDisplayLogic::ShouldPowerOffAtExit() const {
  return ShouldPowerOffAtExit(S.PowerApp, W.DevInfo().Chanels.Size, W.DevState().F_POWERED);
}
