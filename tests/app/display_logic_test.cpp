// The main window's per-poll logic, driven with a fake worker.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/DisplayLogic.h"
#include "app/KeyWord.h"
#include "tests/app/FakeWorkerPort.h"
#include "tests/common/BandCaptions.h"

namespace {

// W and S are declared before D so they exist when D is built. D keeps seeing later changes to S,
// such as the EnaMessages and caption changes in the tests below.
class DisplayLogicTest : public ::testing::Test {
 protected:
  TFakeWorkerPort W;
  TAppSetup S = DefaultAppSetup(DefaultBandCaptions(), 795, 581);
  TDisplayLogic D{W, S};
  std::vector<QString> logs, balloons;
  int setupRuns = 0;

  void SetUp() override {
    D.Log = [this](const QString& s) { logs.push_back(s); };
    D.ShowBalloon = [this](const QString& s) { balloons.push_back(s); };
    D.SetupOnRunEvent = [this] { ++setupRuns; };
  }

  // A handshake with n channels, device on, thresholds 100.
  void Connect(int n, std::vector<int> bands = {}) {
    W.SetChannels(n, bands);
    W.Setup.L.fill(100);
    W.State.F_POWERED = true;
    D.F_START = false;
    D.WorkerNewSetup();
  }
};

}  // namespace

// A line is reported when the set of channels over their level is non-empty and differs from the
// previous pass's set. The log line ends in a space after the captions. The balloon puts "\r\n"
// after the colon instead.
TEST_F(DisplayLogicTest, AlarmSequenceGivesExactLogLinesAndBalloons) {
  S.EnaMessages = true;
  Connect(5, {0, 1, 2, 3, 4});
  struct Step {
    std::vector<int> over;
    bool powered;
    const char* log;  // nullptr: no report on this pass
  };
  const Step steps[] = {
      {{}, true, nullptr},
      {{0}, true, "Превышение уровня: GSM850 "},
      {{0}, true, nullptr},  // unchanged set: nothing
      {{0, 4}, true, "Превышение уровня: GSM850, DCS1800 "},
      {{4}, true, "Превышение уровня: DCS1800 "},
      {{}, true, nullptr},                         // shrinking to nothing is silent
      {{4}, true, "Превышение уровня: DCS1800 "},  // the same set again is reported again
      {{4}, false, nullptr},                       // a device that is off has no alarms
  };
  for (const Step& st : steps) {
    logs.clear();
    balloons.clear();
    // All five flags are cleared first, so each step sets exactly its own set.
    for (int i = 0; i < 5; ++i) W.State.Band[i].Over = false;
    for (int i : st.over) W.State.Band[i].Over = true;
    W.State.F_POWERED = st.powered;
    ASSERT_TRUE(D.WorkerRun());
    if (st.log == nullptr) {
      EXPECT_EQ(logs.size(), 0u);
      EXPECT_TRUE(balloons.empty());
    } else {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0], QString::fromUtf8(st.log));
      ASSERT_EQ(balloons.size(), 1u);
      QString list = QString::fromUtf8(st.log).mid(QStringLiteral("Превышение уровня: ").size());
      EXPECT_EQ(balloons[0], QStringLiteral("Превышение уровня:\r\n") + list);
    }
  }
}

// The list follows channel order: channel 0 (band 4, DCS1800) comes before channel 3 (band 0),
// even though band 0 is shown first. With EnaMessages off the line is still logged, but no balloon
// appears.
TEST_F(DisplayLogicTest, AlarmListIsInChannelOrderAndBalloonsFollowTheOption) {
  S.EnaMessages = false;
  // Channel 0 band 4 (display position 2), channel 3 band 0 (position 0).
  Connect(4, {4, 1, 2, 0});
  W.State.Band[0].Over = true;
  W.State.Band[3].Over = true;
  D.WorkerRun();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], QStringLiteral("Превышение уровня: DCS1800, GSM850 "));
  EXPECT_TRUE(balloons.empty());
}

TEST_F(DisplayLogicTest, AlarmedChartsBlinkEverySecondPass) {
  Connect(2);
  W.State.Band[1].Over = true;
  std::vector<bool> gray;
  for (int k = 0; k < 6; ++k) {
    D.WorkerRun();
    gray.push_back(D.Charts[1].Gray);
    EXPECT_FALSE(D.Charts[0].Gray);
  }
  // The alarmed chart's gray state changes every second pass, starting normal for one pass. The
  // chart without an alarm never turns gray.
  EXPECT_EQ(gray, (std::vector<bool>{false, true, true, false, false, true}));
}

TEST_F(DisplayLogicTest, BatterySegmentsAtTheirBoundaries) {
  struct Case {
    int percent;
    int lit;
  };
  // Lit segments are percent / 25, capped at 4 up to 1000, so 49 lights 1 and 100 to 1000 light 4.
  // Values above 1000 or below 0 light none. The hint shows the raw number either way.
  for (Case c : {Case{24, 0}, Case{25, 1}, Case{49, 1}, Case{50, 2}, Case{74, 2}, Case{75, 3},
                 Case{99, 3}, Case{100, 4}, Case{1000, 4}, Case{1001, 0}, Case{-1, 0}}) {
    D.ShowBattery(c.percent);
    int lit = 0;
    for (int k = 0; k < 4; ++k) {
      if (D.BatLit[k]) ++lit;
      if (k > 0 && D.BatLit[k]) {
        EXPECT_TRUE(D.BatLit[k - 1]);  // lit from the left
      }
    }
    EXPECT_EQ(lit, c.lit) << c.percent;
    EXPECT_EQ(D.BatHint, QString::number(c.percent) + "%");
  }
  D.ResetView();
  EXPECT_EQ(D.BatHint, "0%");
}

TEST_F(DisplayLogicTest, DraggedCursorIsWrittenClampedAndMovedToTheByte) {
  Connect(3);
  struct Case {
    double y;
    uint8_t want;
    double cursorAfter;
  };
  // The written byte rounds half to even: 45.5 gives 46 and 46.5 also gives 46. The cursor keeps
  // its fraction and moves only when clamped into 0 to 255.
  const Case cases[] = {{45.4, 45, 45.4}, {45.5, 46, 45.5}, {46.5, 46, 46.5},
                        {300, 255, 255},  {-7, 0, 0},       {255.4, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    W.Written.clear();
    // The worker's levels are reset to 100 each case, so chart 1's cursor differs and forces
    // exactly one write.
    W.Setup.L.fill(100);
    D.Charts[1].CursorY = c.y;  // as a drag far outside the plot leaves it
    D.WorkerRun();
    ASSERT_EQ(W.Written.size(), 1u);
    EXPECT_EQ(W.Written[0].L[1], c.want);
    EXPECT_EQ(W.Written[0].L[0], 100);
    EXPECT_EQ(W.Written[0].L[2], 100);
    EXPECT_DOUBLE_EQ(D.Charts[1].CursorY, c.cursorAfter);
  }
  // The drag itself never leaves one byte.
  D.CursorDragged(0, 400);
  EXPECT_EQ(D.Charts[0].CursorY, 255);
  D.CursorDragged(0, -1);
  EXPECT_EQ(D.Charts[0].CursorY, 0);
}

// A refused write ends the pass at once. Alarm log, caption, power link, blink phase and the
// settings callback all wait, and the next pass sends the same 50.
TEST_F(DisplayLogicTest, RefusedThresholdWriteEndsThePassAndIsRetried) {
  Connect(2);
  W.State.Band[0].Over = true;
  D.Charts[0].CursorY = 50;
  W.AcceptWrite = false;
  D.WorkerRun();
  EXPECT_TRUE(logs.empty());
  EXPECT_EQ(D.Caption, TDisplayLogic::DeviceTitle());
  EXPECT_FALSE(D.PowerVisible);
  EXPECT_EQ(D.divSyncRed, 0);  // the blink phase did not move either
  EXPECT_EQ(setupRuns, 0);
  W.AcceptWrite = true;
  D.WorkerRun();
  ASSERT_EQ(W.Written.size(), 1u);
  EXPECT_EQ(W.Written[0].L[0], 50);
  EXPECT_EQ(logs.size(), 1u);
  EXPECT_EQ(D.Caption, TDisplayLogic::DeviceTitle() + QStringLiteral(" ВКЛЮЧЕН."));
}

// Commands go in the order write, clear, levels, power, and a refusal stops the pass there. A
// refused clear still uses up its request and is not sent again. A refused write leaves the clear
// request for the next pass. New levels are asked again while F_NEW_LEVELS stays set.
TEST_F(DisplayLogicTest, ARefusedCommandEndsThePassAndOnlyTheClearRequestIsUsedUp) {
  struct Case {
    const char* refused;
    bool clearLeft;     // the clear-alarms request after the pass
    bool retriedAfter;  // the next pass asks again
  };
  for (Case c :
       {Case{"write", true, true}, Case{"clear", false, false}, Case{"levels", false, true}}) {
    SCOPED_TRACE(c.refused);
    Connect(2);
    const std::string refused = c.refused;
    W.AcceptWrite = refused != "write";
    W.AcceptClear = refused != "clear";
    W.AcceptLevels = refused != "levels";
    D.Charts[0].CursorY = refused == "write" ? 50 : 100;
    D.F_REQ_CLEAR_ALARMS = true;
    D.F_REQ_POWER_ON_OFF = true;
    W.State.F_NEW_LEVELS = refused == "levels";
    W.Calls.clear();
    setupRuns = 0;
    D.WorkerRun();
    EXPECT_EQ(W.Calls.back(), refused);
    EXPECT_EQ(D.F_REQ_CLEAR_ALARMS, c.clearLeft);
    EXPECT_TRUE(D.F_REQ_POWER_ON_OFF);  // not reached: left for a later pass
    EXPECT_EQ(setupRuns, 0);
    EXPECT_FALSE(D.PowerVisible);
    W.Calls.clear();
    D.WorkerRun();
    EXPECT_EQ(std::count(W.Calls.begin(), W.Calls.end(), refused), c.retriedAfter ? 1 : 0);
    // Each case starts from a reset view with all commands accepted again.
    D.ResetView();
    W.AcceptWrite = W.AcceptClear = W.AcceptLevels = true;
  }
}

// A full pass ends with the settings window's callback first, then the band window's.
TEST_F(DisplayLogicTest, ACompletePassCallsTheSettingsWindowThenTheBandWindow) {
  Connect(2);
  std::vector<std::string> calls;
  D.SetupOnRunEvent = [&] { calls.push_back("setup"); };
  D.SetBandsOnRunEvent = [&] { calls.push_back("bands"); };
  D.WorkerRun();
  EXPECT_EQ(calls, (std::vector<std::string>{"setup", "bands"}));
}

// The threshold 77 comes from the worker's setup, and the cursor stays hidden while the device is
// off. Titles are read again from S, so the renamed band 1 shows.
TEST_F(DisplayLogicTest, WorkerNewLevelsCopiesThresholdsAndCaptionsOntoTheCharts) {
  Connect(2);
  W.Setup.L[1] = 77;
  W.State.F_POWERED = false;
  // A band renamed since the charts were built.
  S.BandCaption[1].SetText(QStringLiteral("Сотовая 800"));
  D.WorkerNewLevels();
  EXPECT_EQ(D.Charts[1].CursorY, 77);
  EXPECT_FALSE(D.Charts[1].CursorVisible);
  EXPECT_EQ(D.Charts[1].Title, QStringLiteral("Сотовая 800"));
  EXPECT_EQ(D.Charts[0].Title, "GSM850");
}

// Histories are 300 points long, with [299] the newest. The cursor becomes the largest of the 11
// newest points plus 5, capped at 255. Index 288, with 90, is the twelfth newest and would give
// 95. That yields 40 + 5 = 45, 0 + 5 = 5, and 253 + 5 capped to 255.
TEST_F(DisplayLogicTest, SetLevelTakesTheElevenNewestPointsAndStaysInOneByte) {
  Connect(3);
  D.Hs[0].fill(0);
  D.Hs[0][288] = 90;  // too old to count
  D.Hs[0][289] = 40;
  D.Hs[0][299] = 12;
  D.SetLevel(0);
  EXPECT_EQ(D.Charts[0].CursorY, 45);
  EXPECT_TRUE(D.F_REQ_CLEAR_ALARMS);
  D.Hs[1].fill(0);
  D.SetLevel(1);
  EXPECT_EQ(D.Charts[1].CursorY, 5);
  D.Hs[2].fill(0);
  D.Hs[2][295] = 253;
  D.SetLevel(2);
  EXPECT_EQ(D.Charts[2].CursorY, 255);
  D.SetLevel(9);  // no such chart: only the request
  W.Calls.clear();
  D.WorkerRun();
  ASSERT_EQ(W.Written.size(), 1u);
  EXPECT_EQ(W.Written[0].L[0], 45);
  EXPECT_EQ(W.Written[0].L[1], 5);
  EXPECT_EQ(W.Written[0].L[2], 255);
  // One pass writes the three new levels, then sends the clear that SetLevel requested.
  EXPECT_EQ(W.Calls, (std::vector<std::string>{"write", "clear"}));
}

TEST_F(DisplayLogicTest, ClearAlarmsOnlyFromFirmware7_12_1) {
  struct Case {
    uint32_t fw;
    bool cleared;
  };
  // Clearing needs firmware of at least 0x070C01, so 0x070C00, just below it, and 0 send nothing.
  // The request is dropped in every case.
  for (Case c :
       {Case{0x070C00, false}, Case{0x070C01, true}, Case{0x0A0000, true}, Case{0, false}}) {
    Connect(1);
    W.Fw = c.fw;
    W.Calls.clear();
    D.F_REQ_CLEAR_ALARMS = true;
    D.WorkerRun();
    EXPECT_EQ(W.Calls, c.cleared ? std::vector<std::string>{"clear"} : std::vector<std::string>{})
        << std::hex << c.fw;
    EXPECT_FALSE(D.F_REQ_CLEAR_ALARMS);
  }
}

// If any channel is over, only the charts over their level get a new level (20 + 5 = 25), without
// asking. Otherwise the question is asked, and all charts move only on yes.
TEST_F(DisplayLogicTest, AutoAsksOnlyWhenNoChannelIsOver) {
  Connect(3);
  for (auto& h : D.Hs) h.fill(20);
  int asked = 0;
  bool answer = false;
  D.AskCalibrateAll = [&] {
    ++asked;
    return answer;
  };
  W.State.Band[2].Over = true;
  D.SetAllLevels();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(D.Charts[2].CursorY, 25);
  EXPECT_EQ(D.Charts[0].CursorY, 100);
  W.State.Band[2].Over = false;
  D.Charts[2].CursorY = 100;
  D.SetAllLevels();  // No
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(D.Charts[0].CursorY, 100);
  answer = true;
  D.SetAllLevels();  // Yes
  for (int i = 0; i < 3; ++i) EXPECT_EQ(D.Charts[i].CursorY, 25);
}

// The lambda takes the flag by reference, so it checks the flag's value after each pass.
TEST_F(DisplayLogicTest, PowerRequestsStayUntilTheirCommandIsQueued) {
  // A pass whose switch-on cannot be queued keeps the request; the next
  // pass queues it and drops the request.
  auto refusedThenQueued = [&](const bool& Pending) {
    W.AcceptPower = false;
    D.WorkerRun();
    EXPECT_TRUE(Pending);
    W.AcceptPower = true;
    W.Calls.clear();
    D.WorkerRun();
    EXPECT_EQ(W.Calls, std::vector<std::string>{"power 1"});
    EXPECT_FALSE(Pending);
  };
  // The start-up switch-on.
  W.SetChannels(1);
  W.State.F_POWERED = false;
  S.PowerApp = true;
  D.WorkerNewSetup();
  refusedThenQueued(D.F_START);
  W.Calls.clear();
  // Once queued, the start-up switch-on is not repeated.
  D.WorkerRun();
  EXPECT_TRUE(W.Calls.empty());

  // The power link: only while running; two clicks make one toggle.
  W.Io = iosGetSetup;
  D.RequestPowerToggle();
  EXPECT_FALSE(D.F_REQ_POWER_ON_OFF);
  W.Io = iosRun;
  D.RequestPowerToggle();
  D.RequestPowerToggle();
  refusedThenQueued(D.F_REQ_POWER_ON_OFF);
}

// F_START is used up without a command both when PowerApp is off and when the device is already
// on.
TEST_F(DisplayLogicTest, StartPowerNotSentWhenAlreadyOnOrNotWanted) {
  for (bool powerApp : {false, true}) {
    W.Calls.clear();
    D.F_START = true;
    S.PowerApp = powerApp;
    W.SetChannels(1);
    W.State.F_POWERED = powerApp;  // wanted but already on; or not wanted
    D.WorkerRun();
    EXPECT_TRUE(W.Calls.empty());
    EXPECT_FALSE(D.F_START);
  }
}

// Each pass with new data shifts one level into the newest slot, so two passes put 7 at [298] and
// [299]. Switching off empties the histories, hides cursors and the auto item, and bumps
// DataVersion.
TEST_F(DisplayLogicTest, HistoriesAdvanceOnlyWhilePoweredAndEmptyOnSwitchOff) {
  Connect(2);
  W.State.F_NEW_DATA = true;
  W.State.Band[0].Level = 7;
  W.State.Band[1].Level = 200;
  D.WorkerRun();
  D.WorkerRun();
  EXPECT_EQ(D.Hs[0][299], 7);
  EXPECT_EQ(D.Hs[0][298], 7);
  EXPECT_EQ(D.Hs[1][299], 200);
  EXPECT_TRUE(D.Charts[0].CursorVisible);
  W.State.F_POWERED = false;
  unsigned before = D.DataVersion;
  D.WorkerRun();
  EXPECT_EQ(D.Hs[0][299], 0);
  EXPECT_FALSE(D.Charts[0].CursorVisible);
  EXPECT_GT(D.DataVersion, before);
  EXPECT_FALSE(D.AvtoVisible);
  EXPECT_FALSE(D.MenuAutoPopup);
  EXPECT_EQ(D.Caption, TDisplayLogic::DeviceTitle() + QStringLiteral(" ВЫКЛЮЧЕН."));
  EXPECT_EQ(D.PowerCaption, QStringLiteral("Включить"));
  W.State.F_POWERED = true;
  W.State.F_EEPROM = true;
  D.WorkerRun();
  EXPECT_TRUE(D.Charts[0].CursorVisible);
  EXPECT_EQ(D.Charts[0].CursorY, 100);  // back where it was
  // Recording restarts from the emptied history, so the older slot is still 0.
  EXPECT_EQ(D.Hs[0][298], 0);
  EXPECT_EQ(D.Caption, TDisplayLogic::DeviceTitle() + QStringLiteral(" ВКЛЮЧЕН. E_EEPROM"));
  EXPECT_EQ(D.PowerCaption, QStringLiteral("Выключить"));
}

// The count changes without a handshake, and the charts are rebuilt on the next pass. Chart 5 no
// longer exists, so the enlarged view is dropped, and SetLevel(5) must do nothing harmful.
TEST_F(DisplayLogicTest, ChannelCountChangedByAConfigurationWriteRebuildsTheCharts) {
  Connect(6);
  D.ScDblClick(5);
  ASSERT_TRUE(D.F_FullScreen);
  // The device acknowledged a configuration of 2 channels: no handshake.
  W.SetChannels(2);
  W.State.Band[0].Over = true;
  D.WorkerRun();
  EXPECT_EQ(D.ChartCount(), 2);
  EXPECT_FALSE(D.F_FullScreen);  // the enlarged chart is gone
  EXPECT_EQ(D.ChartRects(800, 600, 18).size(), 2u);
  D.SetLevel(5);  // a chart that no longer exists
  W.SetChannels(4);
  D.WorkerRun();
  EXPECT_EQ(D.ChartCount(), 4);
  W.Info.Chanels.Size = 200;  // a damaged count never reaches past the 22 slots
  D.WorkerRun();
  EXPECT_EQ(D.ChartCount(), 22);
}

// With no charts the pass still shows caption, power link and battery. The pending toggle sends
// "power 0" because the device is on.
TEST_F(DisplayLogicTest, NoChannelsStillShowsCaptionPowerLinkAndBattery) {
  Connect(0);
  W.State.PBat = 80;
  D.F_REQ_POWER_ON_OFF = true;
  W.Calls.clear();
  D.WorkerRun();
  EXPECT_EQ(D.Caption, TDisplayLogic::DeviceTitle() + QStringLiteral(" ВКЛЮЧЕН."));
  EXPECT_TRUE(D.PowerVisible);
  EXPECT_TRUE(D.AvtoVisible);
  EXPECT_EQ(D.BatHint, "80%");
  EXPECT_EQ(W.Calls, std::vector<std::string>{"power 0"});
  EXPECT_TRUE(logs.empty());
}

// A worker error resets the view: charts and the worker's channel count go to zero and the clear
// request is dropped. A pending power request survives.
TEST_F(DisplayLogicTest, ResetViewFreesChartsAndKeepsThePowerRequest) {
  Connect(3);
  D.ScDblClick(1);
  D.F_REQ_POWER_ON_OFF = true;
  D.F_REQ_CLEAR_ALARMS = true;
  D.WorkerError();
  EXPECT_EQ(D.ChartCount(), 0);
  EXPECT_EQ(W.Info.Chanels.Size, 0);
  EXPECT_FALSE(D.F_FullScreen);
  EXPECT_FALSE(D.PowerVisible);
  EXPECT_TRUE(D.F_REQ_POWER_ON_OFF);
  EXPECT_FALSE(D.F_REQ_CLEAR_ALARMS);
  EXPECT_EQ(D.Caption, QStringLiteral("\"ВАРНОСК-51\""));
}

// The default two per row, with band keys 0, 5 and 1, give the display order channel 0, channel 2,
// channel 1. That puts channel 1 alone and full width in the second 300-pixel row.
TEST_F(DisplayLogicTest, EnlargedViewShowsOneChartOverTheWholeArea) {
  Connect(3);
  auto grid = D.ChartRects(800, 600, 18);
  EXPECT_EQ(grid[0], QRect(0, 18, 400, 300));
  // Band 2 comes before band 1 in the default order.
  EXPECT_EQ(grid[2], QRect(400, 18, 400, 300));
  EXPECT_EQ(grid[1], QRect(0, 318, 800, 300));
  D.ScDblClick(2);
  // The enlarged chart takes the whole width by height given, placed at the top offset, while the
  // others get empty rects.
  auto big = D.ChartRects(900, 500, 18);
  EXPECT_TRUE(big[0].isEmpty());
  EXPECT_TRUE(big[1].isEmpty());
  EXPECT_EQ(big[2], QRect(0, 18, 900, 500));
  D.ScDblClick(2);
  EXPECT_FALSE(D.F_FullScreen);
  EXPECT_EQ(D.ChartRects(800, 600, 18), grid);
}

// 0x05 has bits 0 and 2 set, and 0x0A bits 1 and 3. The expectations fix which named flags those
// bits decode to.
TEST_F(DisplayLogicTest, NewSetupDecodesFlagsAndTitlesComeFromTheSettings) {
  W.Setup.Flags = 0x05;
  W.Hard.Mode = 0x0A;
  S.BandCaption[2].SetText(QStringLiteral("Мой диапазон"));
  Connect(3, {2, 0, 99});
  EXPECT_TRUE(W.SetupFlags.F_ALARM);
  EXPECT_FALSE(W.SetupFlags.F_SNDOFF);
  EXPECT_TRUE(W.SetupFlags.F_RUN_EXT_POW);
  EXPECT_FALSE(W.Mode.F_SKAT_MODE);
  EXPECT_TRUE(W.Mode.F_SKAT_SOUND_FIRST);
  EXPECT_TRUE(W.Mode.F_VOL_BTN);
  EXPECT_EQ(D.Charts[0].Title, QStringLiteral("Мой диапазон"));
  EXPECT_EQ(D.Charts[2].Title, QString());  // unknown band: no caption, no crash
  // Channel 1 (band 0, key 0) comes before channel 0 (band 2, key 1). Band 99 has no caption and
  // sorts last.
  EXPECT_EQ(D.gp, (std::vector<int>{1, 0, 2}));
}

TEST(ShutdownPowerOff, OnlyWhenWantedWithChannelsAndPowered) {
  // Bit 0 is PowerApp, bit 1 chooses 13 channels over 0, and bit 2 is powered. Only 7, all three
  // set, powers off.
  for (int mask = 0; mask < 8; ++mask) {
    bool powerApp = mask & 1, powered = mask & 4;
    int channels = (mask & 2) ? 13 : 0;
    EXPECT_EQ(TDisplayLogic::ShouldPowerOffAtExit(powerApp, channels, powered), mask == 7) << mask;
  }
}

TEST(KeyWord, RecognisedInAnyCaseAfterAnythingButNotWithABackspaceInside) {
  struct Case {
    const char* typed;
    int matches;
  };
  // "ZHMIK" matches in any case, anywhere in the stream. A backspace inside breaks the match.
  // After "ZHMI", a second "Z" restarts the match, so "ZHMIZHMIK" counts once and "ZHMIKZHMIK"
  // twice.
  const Case cases[] = {{"ZHMIK", 1},     {"zhmik", 1},      {"xxZhMiK", 1}, {"ZHMI\bK", 0},
                        {"ZHMIZHMIK", 1}, {"ZHMIKZHMIK", 2}, {"ZHM", 0},     {"ZHMIK1", 1}};
  for (const Case& c : cases) {
    TKeyWord k;
    int matches = 0;
    for (const char* p = c.typed; *p; ++p)
      if (k.Feed(QChar(char16_t(*p)))) ++matches;
    EXPECT_EQ(matches, c.matches) << c.typed;
  }
  TKeyWord k;
  // After a match nothing stays collected, the non-Latin letter typed before it included.
  for (QChar ch : QStringLiteral("ЖZHMIK")) k.Feed(ch);
  EXPECT_TRUE(k.Collected().isEmpty());
}
