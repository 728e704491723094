#include "app/DisplayLogic.h"

#include <algorithm>
#include <cmath>

namespace {
// Display key of a channel whose band is unknown: after every known band.
constexpr int kUnknownBandKey = 1000;
}  // namespace

TDisplayLogic::TDisplayLogic(IWorkerPort& Worker, TAppSetup& Setup) : W(Worker), S(Setup) {
  for (int k = 0; k < 300; ++k) Hx[k] = k - 299;
}

QString TDisplayLogic::DeviceTitle() { return QStringLiteral("\"ВАРНОСК-51\""); }

int TDisplayLogic::Channels() {
  int n = W.DevInfo().Chanels.Size;
  return n > kMaxChanels ? kMaxChanels : n;
}

QString TDisplayLogic::BandCaptionOfChannel(int Channel) {
  int band = W.DevInfo().Chanels.Ch[Channel].BandId;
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
  if (F_FullScreen && (N_FullScreen < 0 || N_FullScreen >= n)) F_FullScreen = false;
  ++LayoutVersion;
  ++DataVersion;
}

std::vector<QRect> TDisplayLogic::ChartRects(int Wd, int H, int Top0) const {
  std::vector<QRect> r(chartCount_);
  for (int i = 0; i < chartCount_; ++i) {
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
  if (std::isnan(Y)) return;
  Charts[Channel].CursorY = std::clamp(Y, 0.0, 255.0);
}

bool TDisplayLogic::WorkerRun() {
  RunPass();
  Changed();
  return true;
}

bool TDisplayLogic::RunPass() {
  TDevState& st = W.DevState();
  // A configuration write the device acknowledged may have changed the
  // channel count since the charts were built: follow it.
  if (Channels() != chartCount_) CreateGraphs();
  int n = Channels();

  // 1. Power at start; the request stays until its command is queued.
  if (F_START) {
    if (S.PowerApp && !st.F_POWERED) {
      if (W.PowerOnOff(true)) F_START = false;
    } else {
      F_START = false;
    }
  }

  // 2. Power edges.
  if (st.F_POWERED && !st.OldPowered) {
    for (int i = 0; i < n; ++i) Charts[i].CursorVisible = true;
    st.OldPowered = true;
  } else if (!st.F_POWERED && st.OldPowered) {
    for (int i = 0; i < n; ++i) Charts[i].CursorVisible = false;
    st.OldPowered = false;
    for (int i = 0; i < n; ++i) Hs[i].fill(0);
    ++DataVersion;
  }

  // 3. New data.
  if (st.F_NEW_DATA) {
    if (st.F_POWERED)
      for (int i = 0; i < n; ++i) {
        std::move(Hs[i].begin() + 1, Hs[i].end(), Hs[i].begin());
        Hs[i][299] = st.Band[i].Level;
      }
    ++DataVersion;
  }

  // 4, 5.
  MenuAutoPopup = st.F_POWERED;
  AvtoVisible = st.F_POWERED;
  ShowBattery(st.PBat);

  // 6, 7. Thresholds from the cursors; a cursor outside one byte is moved
  // back to the nearest byte value.
  TDevSetup ds = W.DevSetup();
  bool differ = false;
  for (int i = 0; i < n; ++i) {
    int v = std::clamp(RoundHalfEven(Charts[i].CursorY), 0, 255);
    if (v != Charts[i].CursorY && (Charts[i].CursorY < 0 || Charts[i].CursorY > 255))
      Charts[i].CursorY = v;
    ds.L[i] = uint8_t(v);
    if (ds.L[i] != W.DevSetup().L[i]) differ = true;
  }
  if (differ && !W.WriteDevSetup(ds)) return false;

  // 8. Clear-alarms request.
  if (F_REQ_CLEAR_ALARMS) {
    F_REQ_CLEAR_ALARMS = false;
    if (W.Firmware() >= kClearAlarmsFirmware && !W.ClearAlarms()) return false;
  }

  // 9.
  if (st.F_NEW_LEVELS && !W.GetLevels()) return false;

  // 10. Power request; it stays until its command is queued.
  if (F_REQ_POWER_ON_OFF) {
    if (W.PowerOnOff(!st.F_POWERED)) F_REQ_POWER_ON_OFF = false;
  }

  // 11.
  if (SetupOnRunEvent) SetupOnRunEvent();
  if (SetBandsOnRunEvent) SetBandsOnRunEvent();
  n = std::min(Channels(), chartCount_);  // the calls above may rebuild the charts

  // 12. Caption and power controls.
  QString suffix = st.F_EEPROM ? QStringLiteral(" E_EEPROM") : QString();
  if (st.F_POWERED) {
    Caption = DeviceTitle() + QStringLiteral(" ВКЛЮЧЕН.") + suffix;
    PowerCaption = QStringLiteral("Выключить");
  } else {
    Caption = DeviceTitle() + QStringLiteral(" ВЫКЛЮЧЕН.") + suffix;
    PowerCaption = QStringLiteral("Включить");
  }
  PowerVisible = true;

  // 13. Blink phase.
  if (++divSyncRed >= 2) {
    divSyncRed = 0;
    FSyncRed = !FSyncRed;
  }

  // 14. Alarm colours and list, in channel order.
  QString list;
  for (int i = 0; i < n; ++i) {
    bool alarmed = st.Band[i].Over && st.F_POWERED;
    if (alarmed) list += BandCaptionOfChannel(i) + QStringLiteral(", ");
    Charts[i].Gray = alarmed && FSyncRed;
  }

  // 15, 16. Report a change to a non-empty alarm list.
  QString balloon;
  QString logText;
  if (!list.isEmpty()) {
    list.remove(list.size() - 2, 1);  // the final ", " becomes " "
    logText = QStringLiteral("Превышение уровня: ") + list;
    balloon = QStringLiteral("Превышение уровня:\r\n") + list;
  }
  if (balloon != SHint) {
    SHint = balloon;
    if (!SHint.isEmpty()) {
      if (Log) Log(logText);
      if (S.EnaMessages && ShowBalloon) ShowBalloon(SHint);
    }
  }
  return true;
}

bool TDisplayLogic::WorkerNewSetup() {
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
  bool ok = Percent >= 25 && Percent <= 1000;
  BatLit = {ok, ok && Percent >= 50, ok && Percent >= 75, ok && Percent >= 100};
}

void TDisplayLogic::SetLevel(int Channel) {
  if (Channel >= 0 && Channel < chartCount_) {
    int32_t m = 0;
    for (int k = 289; k <= 299; ++k)
      if (Hs[Channel][k] > m) m = Hs[Channel][k];
    // A threshold is one byte: the cursor goes no higher than 255.
    Charts[Channel].CursorY = std::min(m + 5, 255);
  }
  F_REQ_CLEAR_ALARMS = true;
}

void TDisplayLogic::SetAllLevels() {
  int n = std::min(Channels(), chartCount_);
  bool any = false;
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
  if (W.IoState() == iosRun) F_REQ_POWER_ON_OFF = true;
}

bool TDisplayLogic::ShouldPowerOffAtExit(bool PowerApp, int Channels, bool Powered) {
  return PowerApp && Channels != 0 && Powered;
}

bool TDisplayLogic::ShouldPowerOffAtExit() const {
  return ShouldPowerOffAtExit(S.PowerApp, W.DevInfo().Chanels.Size, W.DevState().F_POWERED);
}
