// The settings window against the simulated device: what reaches the
// device, the settings record and the event log's file.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>

#include "tests/app/ScopedEnv.h"
#include "tests/dialogs/SetupRig.h"

namespace {

// Serializes the whole settings record into a fixed array of kSize bytes, so two snapshots compare
// with a single ==; the tests use it to prove that filling or resetting the window wrote nothing
// back into the record.
std::array<uint8_t, TAppSetup::kSize> Bytes(const TAppSetup& S) {
  std::array<uint8_t, TAppSetup::kSize> b{};
  S.ToBytes(b.data());
  return b;
}

// Sends a real left-button press and release 8 pixels in from the widget's left edge at half its
// height, so the window reacts as to a user's click rather than to a programmatic setChecked or
// setValue.
void Click(QWidget* W) {
  QTest::mouseClick(W, Qt::LeftButton, Qt::NoModifier, QPoint(8, W->height() / 2));
}

}  // namespace

// Filling the controls from the settings and resetting the form must only move values into the
// controls, never back into the record, and must not rebuild the charts.
TEST(SetupWindow, ProgramFillsAndResetsCopyNothingBack) {
  TSetupRig rig;
  // FUpdateFromSetup is the guard that stops control changes from being copied into the settings;
  // the later checks only mean something once this first fill has lowered it.
  rig.W->UpdateFromSetups();  // the first fill ends the guard of the window's creation
  ASSERT_FALSE(rig.W->FUpdateFromSetup);
  TAppSetup& S = rig.S();
  S.StartWin = true;
  S.StartHide = true;
  S.PowerApp = true;
  S.EnaMessages = true;
  S.NewLog = true;
  S.GraphInRow = 5;
  S.LogFileName.SetText("a.log");
  S.LogFileDir.SetText(rig.Dir());
  int rebuilds = 0;
  // Counts every chart rebuild, so the check at the end shows that showing GraphInRow 5 and
  // resetting it did not rebuild anything.
  rig.W->RebuildCharts = [&] { ++rebuilds; };
  // Taken after the fields are set, so the snapshot holds exactly the values the fill is expected
  // to show.
  const auto before = Bytes(S);

  rig.W->UpdateFromSetups();
  EXPECT_EQ(Bytes(S), before);
  EXPECT_FALSE(rig.W->FUpdateFromSetup);
  EXPECT_TRUE(rig.W->cbStartWin->isChecked());
  EXPECT_TRUE(rig.W->cbStartHide->isChecked());
  EXPECT_TRUE(rig.W->cbPowerApp->isChecked());
  EXPECT_TRUE(rig.W->cbEnaMessages->isChecked());
  EXPECT_TRUE(rig.W->cbNewLog->isChecked());
  EXPECT_EQ(rig.W->edGraphInRow->value(), 5);
  EXPECT_EQ(rig.W->edLogFileName->text(), "a.log");
  EXPECT_EQ(rig.W->edLogFileDir->text(), rig.Dir());

  // The reset shows its own values under the guard and gives the flag back;
  // controls out of step with the settings are put back without a copy.
  rig.W->FUpdateFromSetup = true;
  // Under the raised guard these changes put the controls out of step with the settings without
  // copying them.
  rig.W->cbStartWin->setChecked(false);
  rig.W->cbStartHide->setChecked(false);
  rig.W->edGraphInRow->setValue(3);
  rig.W->FUpdateFromSetup = false;
  // With the guard lowered, the device spinners are moved; the rig is never started, so ResetForm
  // is expected to show 0 in each.
  rig.W->edVol->setValue(9);
  rig.W->edDelay1->setValue(7);
  rig.W->edDelay2->setValue(8);
  rig.W->ResetForm();
  EXPECT_TRUE(rig.W->cbStartWin->isChecked());
  EXPECT_EQ(rig.W->edGraphInRow->value(), 5);
  EXPECT_FALSE(rig.W->FUpdateFromSetup);
  // The text is checked, not value(), so what the user would see is what is tested.
  EXPECT_EQ(rig.W->edVol->text(), "0");
  EXPECT_EQ(rig.W->edDelay1->text(), "0");
  EXPECT_EQ(rig.W->edDelay2->text(), "0");
  // The record is unchanged byte for byte, so neither the guarded edits nor the reset copied
  // anything.
  EXPECT_EQ(Bytes(S), before);
  EXPECT_EQ(rebuilds, 0);
}

// One user click on any option control copies the state of every option control, including ones
// that were changed only under the guard.
TEST(SetupWindow, AUserClickCopiesEveryOptionControl) {
  TSetupRig rig;
  rig.W->UpdateFromSetups();
  rig.W->FUpdateFromSetup = true;
  rig.W->cbStartHide->setChecked(true);
  rig.W->cbPowerApp->setChecked(true);
  rig.W->edLogFileName->setText("b.log");
  rig.W->FUpdateFromSetup = false;
  EXPECT_FALSE(rig.S().StartHide);  // nothing copied under the guard
  // The window is shown first so that it receives the mouse events sent by Click.
  rig.ShowWindow();
  // Only cbEnaMessages is clicked, yet StartHide, PowerApp and the log name set earlier under the
  // guard also land in the settings; StartWin stays false because its box was never checked.
  Click(rig.W->cbEnaMessages);
  EXPECT_TRUE(rig.S().EnaMessages);
  EXPECT_TRUE(rig.S().StartHide);
  EXPECT_TRUE(rig.S().PowerApp);
  EXPECT_FALSE(rig.S().StartWin);
  EXPECT_EQ(rig.S().LogFileName.Text(), "b.log");
}

// The device record is 26 bytes: bytes 0..21 are thresholds, 22 the volume, 23 and 24 the two
// delays, and 25 the flag byte.
TEST(SetupWindow, WritesOnlyWhileShownAndKeepsSpareBitsAndThresholds) {
  std::array<uint8_t, 26> setup{};
  TSetupRig rig([&](TSimDevice& sim) {
    setup = sim.Setup();
    // Thresholds of 100..121 make any byte a write might disturb easy to spot in the comparison
    // below.
    for (int k = 0; k < 22; ++k) setup[k] = uint8_t(100 + k);
    // 0xFB has every bit set except bit 2: bit 0 selects the alarm sound and bit 1 switches the
    // sound off, so the two sound options conflict.
    setup[25] = 0xFB;  // both sound flags and every spare bit set
    sim.SetSetup(setup);
  });
  ASSERT_TRUE(rig.Start());
  // Only one radio button can be checked; with both flags set, the "off" button is the one shown.
  EXPECT_TRUE(rig.W->rbSndOff->isChecked());  // "Отключить" wins
  ASSERT_TRUE(rig.WaitPolls(5));
  // While the window is hidden, five polls pass without any setup write, even though the record it
  // shows differs from the device.
  EXPECT_EQ(rig.Count(DevCmd::WriteSetup), 0);  // hidden: nothing from it

  rig.ShowWindow();
  // Once the window is shown, its controls (sound off, alarm not chosen) no longer match the flag
  // byte, so one write goes out.
  ASSERT_TRUE(WaitUntil([&] { return rig.Count(DevCmd::WriteSetup) > 0; }, 5000));
  ASSERT_TRUE(rig.WaitPolls(5));
  auto writes = rig.SetupWrites();
  // Exactly one write over the next five polls: once the device matches the controls, nothing more
  // is sent.
  ASSERT_EQ(writes.size(), 1u);
  std::array<uint8_t, 26> want = setup;
  // 0xFB with bit 0 cleared gives 0xFA; bit 2 stays clear because the external-power box is
  // unchecked, and thresholds 0..21 must come back unchanged.
  want[25] = 0xFA;  // bit 0 clear, bit 1 set, bits 3..7 as they were
  EXPECT_EQ(std::vector<uint8_t>(want.begin(), want.end()), writes[0]);
}

// Resetting to defaults while the log is open writes a closing line into the file in use, turns
// the log off, clears its name and folder and unchecks the program options, but keeps the
// charts-per-row value.
TEST(SetupWindow, DefaultsWithTheLogOnCloseTheFileInUse) {
  TSetupRig rig;
  QDir().mkpath(rig.Dir() + "/logs");
  rig.S().KeepLog = true;
  rig.S().LogFileDir.SetText(rig.Dir() + "/logs");
  rig.S().LogFileName.SetText("ev.log");
  rig.S().GraphInRow = 3;
  rig.S().StartWin = true;
  rig.S().StartHide = true;
  rig.S().PowerApp = true;
  rig.S().EnaMessages = true;
  ASSERT_TRUE(rig.Start());
  const QString file = rig.Dir() + "/logs/ev.log";
  const qsizetype before = FileLines(file).size();
  // The file already holds the line written when the log started, and possibly alarm lines, so
  // only the growth by one line is checked.
  ASSERT_GE(before, 1);  // the start line, maybe alarm lines
  rig.ShowWindow();
  Click(rig.W->btnResetSetup);

  QStringList lines = FileLines(file);
  ASSERT_EQ(lines.size(), before + 1);
  // The timestamp comes from the rig's fixed clock, so the exact line can be compared.
  EXPECT_EQ(lines.last(), QStringLiteral("10.12.2026 14:05:07:  Деактивация журнала."));
  EXPECT_FALSE(rig.R->Log.UseLog());
  EXPECT_FALSE(rig.S().KeepLog);
  EXPECT_EQ(rig.S().LogFileName.Length(), 0);
  EXPECT_EQ(rig.S().LogFileDir.Length(), 0);
  EXPECT_TRUE(rig.W->edLogFileName->text().isEmpty());
  EXPECT_TRUE(rig.W->edLogFileDir->text().isEmpty());
  // The charts-per-row value is not part of the reset; it stays at 3.
  EXPECT_EQ(rig.S().GraphInRow, 3);
  for (QCheckBox* c : {rig.W->cbPowerApp, rig.W->cbPowerDev, rig.W->cbStartWin, rig.W->cbStartHide,
                       rig.W->cbLog, rig.W->cbNewLog, rig.W->cbEnaMessages})
    EXPECT_FALSE(c->isChecked()) << c->accessibleName().toStdString() << c->text().toStdString();
  EXPECT_FALSE(rig.S().StartWin);
  EXPECT_FALSE(rig.S().StartHide);
  EXPECT_FALSE(rig.S().PowerApp);
  EXPECT_FALSE(rig.S().EnaMessages);
  // With the log off, the new-file option and the folder button become usable again.
  EXPECT_TRUE(rig.W->cbNewLog->isEnabled());
  EXPECT_TRUE(rig.W->btnChoiseDir->isEnabled());
  // The device defaults go out with the next poll.
  ASSERT_TRUE(WaitUntil(
      [&] {
        // The device defaults are volume 15 and both delays 3; they reach the simulator only with
        // a later poll, hence the wait.
        auto s = rig.Sim().Setup();
        return s[22] == 15 && s[23] == 3 && s[24] == 3;
      },
      5000));
  // The low three flag bits, which are the two sound flags and the external-power bit, are all
  // cleared by the reset.
  EXPECT_EQ(rig.Sim().Setup()[25] & 0x07, 0);
}

// With the log on but without a folder the log can use, the log writes into a folder named Log
// under the program's folder, and the window shows that same folder.
TEST(SetupWindow, WithTheLogOnTheFolderShownIsTheOneWrittenInto) {
  struct {
    const char* What;
    // VARNOSK_SETUP_DIR points the program at this folder for the case; the third case puts
    // characters in it that the settings field cannot hold.
    QString ProgramSub;  // below the rig's folder: the program's folder
    QString LogFileDir;
  } cases[] = {
      {"no folder in the settings", "", ""},
      {"a relative folder in the settings", "", "logs"},
      {"a default folder the settings cannot hold", QStringLiteral("/日本"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TSetupRig rig;
    TScopedEnv programDir("VARNOSK_SETUP_DIR", (rig.Dir() + c.ProgramSub).toUtf8());
    rig.S().KeepLog = true;
    rig.S().LogFileDir.SetText(c.LogFileDir);
    rig.S().LogFileName.SetText("ev.log");
    ASSERT_TRUE(rig.Start());
    // The expected folder for every case is the program's folder plus /Log; the relative "logs"
    // from the settings is not used.
    const QString want = rig.Dir() + c.ProgramSub + "/Log";
    EXPECT_EQ(rig.W->edLogFileDir->text(), want);
    EXPECT_TRUE(QFile::exists(want + "/ev.log"));
    // A click copies the option controls: the log still writes there.
    rig.ShowWindow();
    // The click copies every option control, including the folder field; the log must keep writing
    // to the shown folder even when the settings cannot store that folder's name.
    Click(rig.W->cbStartWin);
    ASSERT_TRUE(rig.S().StartWin);
    // Stopping and logging again makes the log open its path afresh, so LogPath shows where the
    // next line goes, not a file left open from before.
    rig.R->Log.LogStop();
    rig.R->Log.Log("x");
    EXPECT_EQ(rig.R->Log.LogPath(), want + "/ev.log");
    // Switched off and on again by the user: the same folder.
    Click(rig.W->cbLog);
    ASSERT_FALSE(rig.S().KeepLog);
    Click(rig.W->cbLog);
    ASSERT_TRUE(rig.S().KeepLog);
    EXPECT_EQ(rig.W->edLogFileDir->text(), want);
    EXPECT_EQ(rig.R->Log.LogPath(), want + "/ev.log");
  }
}

// With NewLog on at start, the configured name is replaced by one built from the rig's clock (day,
// month, year, then hours, minutes, seconds, with a .log extension); the name goes into both the
// settings and the field, and the file is created.
TEST(SetupWindow, ANewFileAtStartIsShown) {
  TSetupRig rig;
  rig.S().KeepLog = true;
  rig.S().NewLog = true;
  rig.S().LogFileDir.SetText(rig.Dir());
  rig.S().LogFileName.SetText("old.log");
  ASSERT_TRUE(rig.Start());
  EXPECT_EQ(rig.W->edLogFileName->text(), "10122026_140507.log");
  EXPECT_EQ(rig.S().LogFileName.Text(), "10122026_140507.log");
  EXPECT_TRUE(QFile::exists(rig.Dir() + "/10122026_140507.log"));
  // The new-file box is locked while the log is running.
  EXPECT_FALSE(rig.W->cbNewLog->isEnabled());  // the log is on
}

// When the device stops answering, the window drops back to the device-free state, but the program
// options in the controls and in the settings survive, and a later click copies them unchanged.
TEST(SetupWindow, ACommunicationErrorKeepsTheProgramOptions) {
  TSetupRig rig;
  ASSERT_TRUE(rig.Start());
  TAppSetup& S = rig.S();
  S.StartWin = true;
  S.StartHide = true;
  S.PowerApp = true;
  S.EnaMessages = true;
  rig.W->UpdateFromSetups();
  rig.ShowWindow();
  // Once the device is connected, the title carries the firmware, so a return to the plain caption
  // shows that the window has noticed the lost connection.
  ASSERT_NE(rig.W->windowTitle(), QStringLiteral("Настройка"));
  rig.Sim().SetFault(DevCmd::State, {TSimFaultKind::Drop, 1000});
  ASSERT_TRUE(
      WaitUntil([&] { return rig.W->windowTitle() == QStringLiteral("Настройка"); }, 10000));
  // The device controls fall back to their empty values: volume 0 and the external-power box
  // unchecked.
  EXPECT_EQ(rig.W->edVol->value(), 0);
  EXPECT_FALSE(rig.W->cbPowerDev->isChecked());
  EXPECT_TRUE(rig.W->cbStartWin->isChecked());
  EXPECT_TRUE(rig.W->cbStartHide->isChecked());
  EXPECT_TRUE(rig.W->cbPowerApp->isChecked());
  EXPECT_TRUE(rig.W->cbEnaMessages->isChecked());
  // After the failure a click still copies all option controls, and the four options set earlier
  // are still true.
  Click(rig.W->cbNewLog);
  EXPECT_TRUE(S.NewLog);
  EXPECT_TRUE(S.StartWin);
  EXPECT_TRUE(S.StartHide);
  EXPECT_TRUE(S.PowerApp);
  EXPECT_TRUE(S.EnaMessages);
}

// A threshold drag and a volume change in the same poll interval must both reach the device; the
// window's write starts from the pending threshold write, not from the device's old values.
TEST(SetupWindow, AVolumeChangeDoesNotUndoADraggedThreshold) {
  TSetupRig rig;
  ASSERT_TRUE(rig.Start());
  rig.ShowWindow();
  ASSERT_TRUE(rig.WaitPolls(2));
  ASSERT_EQ(rig.Count(DevCmd::WriteSetup), 0);
  // Both changes between two polls: the threshold write and the window's
  // write leave in the same pass.
  rig.R->Window->Logic().CursorDragged(0, 60);
  // The volume starts at 16, so one Up step gives 17.
  QTest::keyClick(rig.W->edVol, Qt::Key_Up);
  ASSERT_EQ(rig.W->edVol->value(), 17);
  ASSERT_TRUE(
      WaitUntil([&] { return rig.Sim().Setup()[22] == 17 && rig.Sim().Setup()[0] == 60; }, 5000));
  // Every setup write sent is checked, so even one write that carried the old threshold 0 back
  // would fail the test.
  for (const auto& w : rig.SetupWrites()) EXPECT_EQ(w[0], 60) << "a write took the threshold back";
}

// Device values above a spinner's maximum are shown clamped but count as unchanged, so they are
// never written back; a change to another spinner writes only that value.
TEST(SetupWindow, ValuesTheSpinnersCannotShowAreNotWrittenBack) {
  TSetupRig rig([](TSimDevice& sim) {
    auto s = sim.Setup();
    s[22] = 40;  // volume above 31
    s[24] = 70;  // delay above 60
    sim.SetSetup(s);
  });
  ASSERT_TRUE(rig.Start());
  rig.ShowWindow();
  // 40 and 70 are shown as the spinner maxima, 31 and 60.
  EXPECT_EQ(rig.W->edVol->value(), 31);
  EXPECT_EQ(rig.W->edDelay2->value(), 60);
  ASSERT_TRUE(rig.WaitPolls(5));
  EXPECT_EQ(rig.Count(DevCmd::WriteSetup), 0);
  // The user changes another value: only that one changes on the device.
  QTest::keyClick(rig.W->edDelay1, Qt::Key_Up);
  // Delay 1 steps from 2 to 3; bytes 22 and 24 must keep the device's 40 and 70, not the clamped
  // 31 and 60.
  ASSERT_TRUE(WaitUntil([&] { return rig.Sim().Setup()[23] == 3; }, 5000));
  EXPECT_EQ(rig.Sim().Setup()[22], 40);
  EXPECT_EQ(rig.Sim().Setup()[24], 70);
}

// Typed digits do not change a spinner; only the arrow keys step it, and Esc hides the window
// without undoing anything.
TEST(SetupWindow, SpinnersMoveByArrowsOnlyAndEscOnlyHides) {
  TSetupRig rig;
  ASSERT_TRUE(rig.Start());
  rig.ShowWindow();
  ASSERT_TRUE(rig.W->isVisible());
  rig.W->edVol->setFocus();
  QTest::keyClicks(rig.W->edVol, "5");
  // The typed "5" is ignored: the value stays at the device's 16.
  EXPECT_EQ(rig.W->edVol->value(), 16);
  QTest::keyClick(rig.W->edVol, Qt::Key_Up);
  EXPECT_EQ(rig.W->edVol->value(), 17);
  EXPECT_EQ(rig.W->edVol->text(), "17");
  QTest::keyClick(rig.W->edVol, Qt::Key_Escape);
  EXPECT_FALSE(rig.W->isVisible());
  // Shown again from the tray: the controls as they were left.
  QAction* item = nullptr;
  // The tray menu entry with the window's caption shows the window again; it is found by its text.
  for (QAction* a : rig.R->Window->Tray()->contextMenu()->actions())
    if (a->text() == QStringLiteral("Настройка")) item = a;
  ASSERT_NE(item, nullptr);
  item->trigger();
  EXPECT_TRUE(rig.W->isVisible());
  // Showing the window again refills nothing: the guard is down and the value 17 left by the user
  // is still there.
  EXPECT_FALSE(rig.W->FUpdateFromSetup);
  EXPECT_EQ(rig.W->edVol->value(), 17);
  // The stepped value still reaches the device after the window was hidden and shown again.
  ASSERT_TRUE(WaitUntil([&] { return rig.Sim().Setup()[22] == 17; }, 5000));
}

// Neither the mouse wheel nor PageUp and PageDown may move any spinner, and so nothing changes in
// the settings or on the device.
TEST(SetupWindow, TheWheelAndThePageKeysLeaveTheSpinnersAlone) {
  TSetupRig rig;
  ASSERT_TRUE(rig.Start());
  rig.ShowWindow();
  ASSERT_TRUE(rig.WaitPolls(2));
  ASSERT_EQ(rig.Count(DevCmd::WriteSetup), 0);
  struct TSpin {
    const char* What;
    QSpinBox* Spin;
  };
  // A wheel turn over any part of a spinner ends at the spinner (its text
  // field passes it on).
  auto wheel = [](QSpinBox* Spin, int Delta) {
    // The event is sent to the spinner's centre; a delta of 120 is one wheel notch in Qt's units.
    const QPointF at = Spin->rect().center();
    QWheelEvent ev(at, Spin->mapToGlobal(at), QPoint(), QPoint(0, Delta), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Spin, &ev);
  };
  struct TInput {
    const char* What;
    std::function<void(QSpinBox*)> Send;
  };
  const TInput inputs[] = {
      {"wheel up", [&](QSpinBox* s) { wheel(s, 120); }},
      {"wheel down", [&](QSpinBox* s) { wheel(s, -120); }},
      {"PageUp", [](QSpinBox* s) { QTest::keyClick(s, Qt::Key_PageUp); }},
      {"PageDown", [](QSpinBox* s) { QTest::keyClick(s, Qt::Key_PageDown); }},
  };
  // Every value away from the ends of its range, so a step would show.
  const TSpin spins[] = {{"volume", rig.W->edVol},
                         {"delay before on", rig.W->edDelay1},
                         {"delay before off", rig.W->edDelay2},
                         {"charts per row", rig.W->edGraphInRow}};
  for (const TSpin& sp : spins) {
    sp.Spin->setFocus();
    const int before = sp.Spin->value();
    // A spinner resting at an end of its range would hide a step in one direction, so each value
    // is first asserted to lie strictly inside.
    ASSERT_GT(before, sp.Spin->minimum()) << sp.What;
    ASSERT_LT(before, sp.Spin->maximum()) << sp.What;
    for (const TInput& in : inputs) {
      const int was = sp.Spin->value();
      in.Send(sp.Spin);
      EXPECT_EQ(sp.Spin->value(), was) << sp.What << ", " << in.What;
    }
  }
  // Charts per row is still 2, the value it had before the inputs.
  EXPECT_EQ(rig.S().GraphInRow, 2);
  ASSERT_TRUE(rig.WaitPolls(3));
  EXPECT_EQ(rig.Count(DevCmd::WriteSetup), 0);
}

// An arrow key at either end of a range leaves the value there.
TEST(SetupWindow, SpinnersStopAtTheEndsOfTheirRanges) {
  TSetupRig rig;
  rig.W->UpdateFromSetups();
  rig.W->show();
  struct {
    const char* What;
    QSpinBox* Spin;
    int Min, Max;
  } cases[] = {{"volume", rig.W->edVol, 0, 31},
               {"delay before on", rig.W->edDelay1, 0, 60},
               {"delay before off", rig.W->edDelay2, 0, 60},
               {"charts per row", rig.W->edGraphInRow, 1, 13}};
  for (const auto& c : cases) {
    c.Spin->setValue(c.Max);
    QTest::keyClick(c.Spin, Qt::Key_Up);
    EXPECT_EQ(c.Spin->value(), c.Max) << c.What;
    c.Spin->setValue(c.Min);
    QTest::keyClick(c.Spin, Qt::Key_Down);
    EXPECT_EQ(c.Spin->value(), c.Min) << c.What;
  }
  // The last value set, the minimum of charts per row, was copied into the settings, because the
  // guard is down after the fill.
  EXPECT_EQ(rig.S().GraphInRow, 1);
}

// Each device-power caption is a separate label buddied to its check box; it must wrap into
// exactly two lines and be tall enough to show both.
TEST(SetupWindow, TheDevicePowerCaptionsShowWholeOnTwoLines) {
  TSetupRig rig;
  rig.W->UpdateFromSetups();
  rig.W->show();
  const struct {
    QCheckBox* Box;
    QString Caption;
  } cases[] = {
      {rig.W->cbPowerApp,
       QStringLiteral(
           "Включать устройство при запуске программы / выключать при выходе из программы")},
      {rig.W->cbPowerDev,
       QStringLiteral("Включать устройство при внешнем питании / выключать при его отключении")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Caption.toStdString());
    QLabel* label = nullptr;
    // The caption label is found as the label whose buddy is the check box.
    for (QLabel* l : rig.W->findChildren<QLabel*>())
      if (l->buddy() == c.Box) label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), c.Caption);
    // Laid out as the label draws its plain text.
    const QFontMetrics fm(label->font());
    // The width is the label's own contents width and the height of 10000 leaves room, so the
    // rectangle's height depends only on how the text wraps.
    const QRect need = fm.boundingRect(QRect(0, 0, label->contentsRect().width(), 10000),
                                       Qt::TextWordWrap | int(label->alignment()), label->text());
    // Height divided by line spacing, rounded, gives the number of lines.
    EXPECT_EQ(qRound(double(need.height()) / fm.lineSpacing()), 2);
    EXPECT_GE(label->contentsRect().height(), need.height());  // nothing cut off
  }
}

// Changing charts per row rebuilds the grid at once, with or without a device, and the value stops
// at 13.
TEST(SetupWindow, ChartsPerRowRebuildsTheGridAtOnce) {
  TSetupRig rig;
  rig.W->UpdateFromSetups();  // no device yet
  // A rebuild is seen as a change of LayoutVersion.
  const unsigned layout = rig.R->Window->Logic().LayoutVersion;
  QTest::keyClick(rig.W->edGraphInRow, Qt::Key_Up);
  EXPECT_EQ(rig.S().GraphInRow, 3);
  EXPECT_NE(rig.R->Window->Logic().LayoutVersion, layout);

  ASSERT_TRUE(rig.Start());
  QTest::keyClick(rig.W->edGraphInRow, Qt::Key_Up);
  TDisplayLogic& L = rig.R->Window->Logic();
  EXPECT_EQ(rig.S().GraphInRow, 4);
  // With 4 charts per row, the first chart in the grid takes a quarter of the width.
  EXPECT_DOUBLE_EQ(double(L.SCpos[L.gp[0]].Width), 0.25);
  rig.W->edGraphInRow->setValue(13);
  QTest::keyClick(rig.W->edGraphInRow, Qt::Key_Up);
  EXPECT_EQ(rig.S().GraphInRow, 13);  // no more than 13
}

// The bands dialog runs while the polling timer is stopped, and polling resumes once it closes.
TEST(SetupWindow, BandDialogRunsWhilePollingIsStopped) {
  TSetupRig rig;
  ASSERT_TRUE(rig.Start());
  rig.ShowWindow();
  int shown = 0;
  bool pollingDuring = true;
  // The hook stands in for the dialog and records whether the polling timer was enabled while it
  // ran.
  rig.W->ShowBandsDialog = [&] {
    ++shown;
    pollingDuring = rig.R->Worker->tmrIO.Enabled();
  };
  Click(rig.W->btnSetBands);
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(pollingDuring);
  EXPECT_TRUE(rig.R->Worker->tmrIO.Enabled());
}

// Turning the log on with no name or folder makes both, a Log folder under the program's folder
// and a name built from the clock, and starts the file with an activation line.
TEST(SetupWindow, LogOnWithNoNameOrFolderMakesBothAndStartsTheFile) {
  TSetupRig rig;
  rig.W->UpdateFromSetups();
  rig.W->show();
  Click(rig.W->cbLog);
  const QString dir = rig.Dir() + "/Log";
  EXPECT_EQ(rig.S().LogFileName.Text(), "10122026_140507.log");
  EXPECT_EQ(rig.S().LogFileDir.Text(), dir);
  EXPECT_EQ(rig.W->edLogFileName->text(), "10122026_140507.log");
  EXPECT_EQ(rig.W->edLogFileDir->text(), dir);
  // While the log runs, the new-file box and the folder button are locked.
  EXPECT_FALSE(rig.W->cbNewLog->isEnabled());
  EXPECT_FALSE(rig.W->btnChoiseDir->isEnabled());
  const QString file = dir + "/10122026_140507.log";
  EXPECT_EQ(FileLines(file),
            QStringList{QStringLiteral("10.12.2026 14:05:07:  Активация журнала.")});

  // The clock is moved on one second, so the deactivation line can be told apart from the
  // activation line by its time.
  rig.Now = rig.Now.addSecs(1);
  Click(rig.W->cbLog);
  QStringList lines = FileLines(file);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1], QStringLiteral("10.12.2026 14:05:08:  Деактивация журнала."));
  EXPECT_FALSE(rig.S().KeepLog);
  EXPECT_FALSE(rig.R->Log.UseLog());
  EXPECT_TRUE(rig.W->btnChoiseDir->isEnabled());
}

// A cancelled file dialog leaves the name as it was but still creates and stores a default folder
// when none is set; an accepted path is split into folder and name exactly as given.
TEST(SetupWindow, CancelledDialogKeepsNameAndFolderButFillsAnEmptyFolder) {
  TSetupRig rig;
  rig.W->UpdateFromSetups();
  rig.W->show();
  std::optional<FileDialogs::TChooseFile> asked;
  // The hook replaces the real dialog, records what it was asked, and returns nullopt as for
  // Cancel.
  FileDialogs::ChooseFileHook = [&](const FileDialogs::TChooseFile& R) -> std::optional<QString> {
    asked = R;
    return std::nullopt;
  };
  Click(rig.W->btnChoiseDir);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->Title, QStringLiteral("Задать каталог и имя файла..."));
  QStringList names, patterns;
  for (const FileDialogs::TFileFilter& f : asked->Filters) {
    names << f.Name;
    patterns << f.Patterns;
  }
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("Файлы журнала [*.log]"), QStringLiteral("Все файлы")}));
  EXPECT_EQ(patterns, (QStringList{"*.log", "*"}));
  // The dialog opens in the Log folder and offers a name built from the clock.
  EXPECT_EQ(asked->Dir, rig.Dir() + "/Log");
  EXPECT_EQ(asked->FileName, "10122026_140507.log");
  EXPECT_TRUE(QDir(rig.Dir() + "/Log").exists());
  EXPECT_EQ(rig.S().LogFileDir.Text(), rig.Dir() + "/Log");
  EXPECT_EQ(rig.W->edLogFileDir->text(), rig.Dir() + "/Log");
  // The offered name is not kept after a cancel: the settings name stays empty.
  EXPECT_EQ(rig.S().LogFileName.Length(), 0);
  // Boxes holds the message boxes raised; none should appear.
  EXPECT_TRUE(rig.Boxes.empty());

  // Accepted: a name that does not exist yet, no extension added.
  FileDialogs::ChooseFileHook = [&](const FileDialogs::TChooseFile&) -> std::optional<QString> {
    // No .log is appended to a name without an extension.
    return rig.Dir() + "/journal";
  };
  Click(rig.W->btnChoiseDir);
  EXPECT_EQ(rig.S().LogFileDir.Text(), rig.Dir());
  EXPECT_EQ(rig.S().LogFileName.Text(), "journal");
  EXPECT_EQ(rig.W->edLogFileName->text(), "journal");
}

// This test opens the real file dialog: its list of types must show the filter names without the
// appended "(patterns)" part.
TEST(SetupWindow, TheFileDialogShowsTheFilterNamesAlone) {
  TSetupRig rig;
  rig.W->UpdateFromSetups();
  rig.W->show();
  bool opened = false;
  QStringList shown, filters;
  // The real dialog: read what its type list shows, then cancel it.
  QTimer poll;
  // Click blocks while the modal dialog runs, so a 10 ms timer looks for the dialog from inside
  // its event loop, reads it, and rejects it.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    poll.stop();
    opened = true;
    // fileTypeCombo is the object name of the type list in Qt's own dialog.
    if (auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
      for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
    filters = dlg->nameFilters();
    dlg->reject();
  });
  poll.start(10);
  Click(rig.W->btnChoiseDir);
  // Stopped here as well, for the case where no dialog ever appeared.
  poll.stop();
  ASSERT_TRUE(opened);
  EXPECT_EQ(shown,
            (QStringList{QStringLiteral("Файлы журнала [*.log]"), QStringLiteral("Все файлы")}));
  // The patterns the two entries filter by.
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Файлы журнала [*.log] (*.log)"),
                                  QStringLiteral("Все файлы (*)")}));
  EXPECT_TRUE(rig.Boxes.empty());
}

// Each path the settings cannot hold raises one "Ошибка" box and leaves the settings and the
// fields as they were.
TEST(SetupWindow, AChoiceTheSettingsCannotHoldIsRefused) {
  struct TCase {
    const char* What;
    QString Path;
    QString Says;  // the box's text starts with it
  };
  TSetupRig rig;
  QDir().mkpath(rig.Dir() + "/sub");
  const QString notAFile = QStringLiteral("Выбран каталог");
  const QString codePage = QStringLiteral("Имя каталога или файла журнала содержит символы");
  const std::vector<TCase> refused = {
      {"folder over 255", "/" + QString(300, 'a') + "/x.log",
       QStringLiteral("Путь к каталогу журнала длиннее 255 символов")},
      {"folder outside the code page", rig.Dir() + QStringLiteral("/日本/x.log"), codePage},
      {"name outside the code page", rig.Dir() + QStringLiteral("/\U0001F600.log"), codePage},
      {"a folder, not a file", rig.Dir() + "/sub", notAFile},
      {"\"..\" of a folder that does not exist", rig.Dir() + "/none/..", notAFile},
      // 128 characters, but 256 bytes as the file system stores the name.
      {"name over 255 bytes", rig.Dir() + "/" + QString(128, QChar(0x0416)),
       QStringLiteral("Имя файла журнала слишком длинное для файловой системы")},
  };
  rig.S().LogFileDir.SetText(rig.Dir());
  rig.S().LogFileName.SetText("keep.log");
  rig.W->UpdateFromSetups();
  rig.W->show();
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.What);
    rig.Boxes.clear();
    FileDialogs::ChooseFileHook = [&](const FileDialogs::TChooseFile&) -> std::optional<QString> {
      return c.Path;
    };
    Click(rig.W->btnChoiseDir);
    ASSERT_EQ(rig.Boxes.size(), 1u);
    EXPECT_EQ(rig.Boxes[0].Caption, QStringLiteral("Ошибка"));
    EXPECT_TRUE(rig.Boxes[0].Text.startsWith(c.Says)) << rig.Boxes[0].Text.toStdString();
    EXPECT_EQ(rig.S().LogFileDir.Text(), rig.Dir());
    EXPECT_EQ(rig.S().LogFileName.Text(), "keep.log");
    EXPECT_EQ(rig.W->edLogFileDir->text(), rig.Dir());
    EXPECT_EQ(rig.W->edLogFileName->text(), "keep.log");
  }
  // A long name is only cut, as the settings field is; the byte limit of the
  // file system applies to the name as cut (300 characters would be over).
  for (const QString& longName : {QString(200, 'n'), QString(300, 'm')}) {
    SCOPED_TRACE(longName.size());
    rig.Boxes.clear();
    FileDialogs::ChooseFileHook = [&](const FileDialogs::TChooseFile&) -> std::optional<QString> {
      return rig.Dir() + "/sub/" + longName;
    };
    Click(rig.W->btnChoiseDir);
    EXPECT_TRUE(rig.Boxes.empty());
    EXPECT_EQ(rig.S().LogFileName.Text(), longName.left(128));
    EXPECT_EQ(rig.W->edLogFileName->text(), longName.left(128));
    EXPECT_EQ(rig.S().LogFileDir.Text(), rig.Dir() + "/sub");
  }
}

// Fills the window from a simulated device with known values, checks the size, flags and controls,
// and saves a picture beside the test binary.
TEST(SetupWindow, ShownAndFilledFromTheDeviceSavesAPicture) {
  TSetupRig rig([](TSimDevice& sim) {
    sim.SetFirmware(7, 12, 1);
    auto s = sim.Setup();
    // 0x05 sets bits 0 and 2: the alarm sound and the external-power option.
    s[25] = 0x05;  // alarm signal, on with external power
    sim.SetSetup(s);
  });
  rig.S().EnaMessages = true;
  ASSERT_TRUE(rig.Start());
  rig.ShowWindow();
  EXPECT_EQ(rig.W->windowTitle(), QStringLiteral("Настройка [Dev v.7.12.1]"));
  // The window has a fixed 565 by 315 size and no minimize or maximize buttons.
  EXPECT_EQ(rig.W->size(), QSize(565, 315));
  EXPECT_FALSE(rig.W->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(rig.W->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(rig.W->rbSndAlarm->isChecked());
  EXPECT_TRUE(rig.W->cbPowerDev->isChecked());
  // The volume of 16 and delays of 2 and 5 are the simulator's own values.
  EXPECT_EQ(rig.W->edVol->value(), 16);
  EXPECT_EQ(rig.W->edDelay1->value(), 2);
  EXPECT_EQ(rig.W->edDelay2->value(), 5);
  EXPECT_EQ(rig.W->edGraphInRow->value(), 2);
  EXPECT_TRUE(rig.W->cbEnaMessages->isChecked());
  QPixmap shot = rig.W->grab();
  QString path = QCoreApplication::applicationDirPath() + "/varnosk-setup.png";
  EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
}
