// The calibration window: against the simulated device beside the main
// window, and with a worker stand-in for what must never reach the device.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "link/CommandQueue.h"
#include "tests/dialogs/DialogRig.h"
#include "tests/dialogs/FakeServiceWorker.h"
#include "worker/DevProtocol.h"

namespace {

// One request as the device saw it; the defaulted equality lets whole sequences be compared.
struct TWrite {
  uint8_t Cmd;
  std::vector<uint8_t> Data;
  bool operator==(const TWrite&) const = default;
};

// The calibration requests the device received, in order.
std::vector<TWrite> CalibrationWrites(const TSimDevice& Sim) {
  // Polling and other traffic are dropped, so the calibration sequence can be compared exactly.
  std::vector<TWrite> out;
  for (const TSimRequest& r : Sim.Requests())
    if (r.Cmd == DevCmd::CalibrMode || r.Cmd == DevCmd::WriteHardInfo)
      out.push_back({r.Cmd, r.Data});
  return out;
}

// vEMPTY, vRECHARGE, vWARNING, vFULL, vCorPulse, vCorAvg, vFRQ_CORR (-5),
// Mode (box mode and the four unused bits), Reserv.
constexpr std::array<uint8_t, 14> kDeviceHardInfo = {100,  190, 115, 200, 10, 12, 0xFB,
                                                     0xF1, 1,   2,   3,   4,  5,  6};

// Runs against the simulated device after startup. The preset record has 0xF1 in Mode, and the
// worker must have decoded its bit 0 as box mode.
struct CalibrOnSim : ::testing::Test {
  TServiceRig Rig;
  void SetUp() override {
    // Set before the start, so the record the worker reads at startup is this one.
    Rig.Sim.SetHardInfo(kDeviceHardInfo);
    ASSERT_TRUE(Rig.StartAndWaitForCharts());
    ASSERT_TRUE(Rig.Worker->ModeFlags.F_SKAT_MODE);
    // Forgets the startup traffic, so only the requests the test causes are counted.
    Rig.Sim.ClearRequests();
  }
};

// OK sends the open command, the whole 14-byte record and the close command, in that order. Here
// vEMPTY goes 100 -> 101, vWARNING 115 -> 116 and vFRQ_CORR -5 -> -7 (byte 0xF9). Mode 0xF1 loses
// bit 0 (box mode) and gains bit 3 (volume buttons), giving 0xF8, while its top four bits and the
// six reserve bytes are carried over.
TEST_F(CalibrOnSim, OkWritesEnterRecordLeaveKeepingUnusedModeBitsAndReserve) {
  TfrmCalibr& C = Rig.Calibr;
  const int result = RunModal(C, [&] {
    EXPECT_EQ(C.windowTitle(), QStringLiteral("Калибровка"));
    // The edits do not follow the record's byte order: byte 1 (190) is vRECHARGE and byte 2 (115)
    // is vWARNING. The vFRQ_CORR byte 0xFB is shown signed, as -5.
    EXPECT_EQ(C.edVEmpty->text(), "100");
    EXPECT_EQ(C.edVWarning->text(), "115");
    EXPECT_EQ(C.edVRecharge->text(), "190");
    EXPECT_EQ(C.edVFull->text(), "200");
    EXPECT_EQ(C.edVCorPulse->text(), "10");
    EXPECT_EQ(C.edVCorAvg->text(), "12");
    EXPECT_EQ(C.edVFrqCor->text(), "-5");
    EXPECT_TRUE(C.cbSkatMode->isChecked());
    EXPECT_FALSE(C.cbVolButtons->isChecked());
    // The voltage for the battery calculation starts at 4.2 and is not part of the record.
    EXPECT_EQ(C.edU->text(), "4.2");
    C.edVEmpty->setText("101");
    C.edVWarning->setText("116");
    C.edVFrqCor->setText("-7");
    C.cbSkatMode->setChecked(false);
    C.cbVolButtons->setChecked(true);
    C.btnOK->click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_TRUE(Rig.Boxes.Boxes.empty());
  const std::vector<uint8_t> record = {101, 190, 116, 200, 10, 12, 0xF9, 0xF8, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(CalibrationWrites(Rig.Sim),
            (std::vector<TWrite>{{DevCmd::CalibrMode, {kCalibrOpen}},
                                 {DevCmd::WriteHardInfo, record},
                                 {DevCmd::CalibrMode, {kCalibrClose}}}));
  // The device's stored record, the bytes written and the worker's own copy must all agree.
  EXPECT_EQ(Rig.Sim.HardInfo(),
            (std::array<uint8_t, 14>{101, 190, 116, 200, 10, 12, 0xF9, 0xF8, 1, 2, 3, 4, 5, 6}));
  uint8_t held[14];
  Rig.Worker->HardInfo.ToBytes(held);
  EXPECT_EQ(std::vector<uint8_t>(held, held + 14), record);
  // The next showing: the written values; the mode boxes as last decoded.
  RunModal(C, [&] {
    EXPECT_EQ(C.edVFrqCor->text(), "-7");
    EXPECT_EQ(C.edVEmpty->text(), "101");
    EXPECT_TRUE(C.cbSkatMode->isChecked());
  });
}

// The fault drops three CalibrMode requests. The window tries the open three times, then shows the
// box and stays open with the worker's record unchanged, and no record is sent. The fault is then
// used up, so the second OK goes through and vEMPTY 50 reaches both sides.
TEST_F(CalibrOnSim, ASilentDeviceGetsTheBoxAndTheWorkerKeepsItsRecord) {
  TfrmCalibr& C = Rig.Calibr;
  const THardInfo before = Rig.Worker->HardInfo;
  Rig.Sim.SetFault(DevCmd::CalibrMode, {TSimFaultKind::Drop, 3, 0});
  const int result = RunModal(C, [&] {
    C.edVEmpty->setText("50");
    C.btnOK->click();
    EXPECT_TRUE(C.isVisible());
    ASSERT_EQ(Rig.Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Rig.Boxes.Boxes[0], (TBox{"Ошибка", "Не удалось записать калибровочные данные"}));
    EXPECT_EQ(Rig.Worker->HardInfo, before);
    EXPECT_EQ(CalibrationWrites(Rig.Sim),
              (std::vector<TWrite>(3, {DevCmd::CalibrMode, {kCalibrOpen}})));
    // The device answers again: the next OK closes the window.
    C.btnOK->click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(Rig.Worker->HardInfo.vEMPTY, 50);
  EXPECT_EQ(Rig.Sim.HardInfo()[0], 50);
}

TEST_F(CalibrOnSim, WhileTheWriteWaitsNoSecondWriteStartsAndClosingWaitsForIt) {
  TfrmCalibr& C = Rig.Calibr;
  // The record's answer comes 400 ms late, long enough for the timer below to act while the write
  // waits.
  Rig.Sim.SetFault(DevCmd::WriteHardInfo, {TSimFaultKind::Late, 1, 400});
  bool checked = false;
  // The timer keeps running through both showings below; checked makes it act once per write.
  QTimer poke;
  poke.setInterval(5);
  QObject::connect(&poke, &QTimer::timeout, [&] {
    // Acts only while a write is pending, and only once.
    if (checked || !C.Writing()) return;
    checked = true;
    EXPECT_FALSE(C.btnOK->isEnabled());
    EXPECT_FALSE(C.btnCancel->isEnabled());
    EXPECT_FALSE(C.btnCalcBat->isEnabled());
    // A second OK by mouse, by the Enter key and by the handler itself, then
    // a close: none of them acts now.
    C.btnOK->click();
    QTest::keyClick(&C, Qt::Key_Return);
    C.btnOKClick();
    C.close();
    EXPECT_TRUE(C.isVisible());
  });
  poke.start();
  const int result = RunModal(C, [&] { C.btnOK->click(); });
  EXPECT_TRUE(checked);
  EXPECT_EQ(result, QDialog::Accepted);
  // Exactly three calibration requests (open, record, close), so none of the repeated OKs started
  // another write.
  EXPECT_EQ(CalibrationWrites(Rig.Sim).size(), 3u);
  EXPECT_TRUE(Rig.Boxes.Boxes.empty());

  // A failed write with a close waiting: the box, then the window closes.
  checked = false;
  Rig.Sim.ClearRequests();
  // All three attempts to send the record are dropped, so the write fails while the timer's close
  // is waiting.
  Rig.Sim.SetFault(DevCmd::WriteHardInfo, {TSimFaultKind::Drop, 3, 0});
  const int failed = RunModal(C, [&] { C.btnOK->click(); });
  EXPECT_TRUE(checked);
  EXPECT_EQ(failed, QDialog::Rejected);
  ASSERT_EQ(Rig.Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Rig.Boxes.Boxes[0].Text, QStringLiteral("Не удалось записать калибровочные данные"));
}

// Ticking cbAvto starts the worker's polling, which keeps updating edVBat after the window closes.
// Unticking it at the next showing stops the worker's timer tmrIO.
TEST_F(CalibrOnSim, AutoUpdateStartsPollingWhichOutlivesTheWindow) {
  TfrmCalibr& C = Rig.Calibr;
  // As the settings window leaves it before the band window.
  Rig.Worker->Stop();
  // Stopping the worker and waiting for an empty queue ensures no earlier poll can answer with an
  // older battery value, so edVBat starts at 0.
  ASSERT_TRUE(WaitUntil([&] { return Rig.Link->Queue().Count() == 0; }, 5000));
  Rig.Sim.SetBattery(77, 1);
  RunModal(C, [&] {
    EXPECT_EQ(C.edVBat->text(), "0");
    C.cbAvto->setChecked(true);
    EXPECT_TRUE(WaitUntil([&] { return C.edVBat->text() == "77"; }, 5000));
  });
  // The window is hidden here, yet the polling its box started still updates its edit.
  Rig.Sim.SetBattery(88, 1);
  EXPECT_TRUE(WaitUntil([&] { return C.edVBat->text() == "88"; }, 5000));
  RunModal(C, [&] {
    EXPECT_TRUE(C.cbAvto->isChecked());
    C.cbAvto->setChecked(false);
    EXPECT_FALSE(Rig.Worker->tmrIO.Enabled());
  });
}

// Saves pictures of the two windows next to the test executable; only the success of the saving is
// checked.
TEST_F(CalibrOnSim, SavesPicturesOfBothWindows) {
  Rig.Sim.SetBattery(173, 1);
  ASSERT_TRUE(WaitUntil([&] { return Rig.Worker->DevState.VBat == 173; }, 5000));
  RunModal(Rig.Calibr, [&] {
    Rig.Calibr.cbAvto->setChecked(true);
    EXPECT_TRUE(WaitUntil([&] { return Rig.Calibr.edVBat->text() == "173"; }, 5000));
    // Runs the threshold calculation from the polled 173, so the picture shows computed values.
    Rig.Calibr.btnCalcBatClick();
    const QString path = QCoreApplication::applicationDirPath() + "/varnosk-calibr.png";
    EXPECT_TRUE(Rig.Calibr.grab().save(path, "PNG")) << path.toStdString();
    Rig.Calibr.cbAvto->setChecked(false);
  });
  RunModal(Rig.Bands, [&] {
    // btnWr and btnRd are shown by hand so that they appear in the picture.
    Rig.Bands.btnWr->show();
    Rig.Bands.btnRd->show();
    Rig.Bands.lvBands->item(1, 0)->setCheckState(Qt::Unchecked);
    Rig.Bands.lvBands->selectRow(3);
    const QString path = QCoreApplication::applicationDirPath() + "/varnosk-bands.png";
    EXPECT_TRUE(Rig.Bands.grab().save(path, "PNG")) << path.toStdString();
  });
}

// What must not reach the device, with a stand-in that records writes.
struct CalibrAlone : ::testing::Test {
  // Catches the message boxes instead of showing them.
  TBoxRecorder Boxes;
  TFakeServiceWorker W;
  TfrmCalibr C{W};
};

TEST_F(CalibrAlone, TheBatteryMeasurementKeepsItsTextsAcrossShowings) {
  RunModal(C, [&] {
    EXPECT_EQ(C.edVBat->text(), "0");
    EXPECT_EQ(C.edU->text(), "4.2");
    C.edVBat->setText("173");
    C.edU->setText("3,9");
    C.edVEmpty->setText("99");
    C.btnCancel->click();
  });
  RunModal(C, [&] {
    EXPECT_EQ(C.edVBat->text(), "173");
    EXPECT_EQ(C.edU->text(), "3,9");
    // The record part is reloaded from the device's.
    EXPECT_EQ(C.edVEmpty->text(), "0");
  });
}

struct TModeBitCase {
  const char* Name;
  uint8_t Mode;  // one of the four bits with a box
  // Pointer to the checkbox member that the bit should tick.
  QCheckBox* TfrmCalibr::*Box;
};

void PrintTo(const TModeBitCase& C, std::ostream* Os) { *Os << C.Name; }

class CalibrModeBit : public CalibrAlone, public ::testing::WithParamInterface<TModeBitCase> {};

TEST_P(CalibrModeBit, TicksOnlyItsOwnBoxAndIsWrittenBackAsItWas) {
  const TModeBitCase& c = GetParam();
  W.Hard.Mode = c.Mode;
  W.Mode = {bool(c.Mode & ModeBits::F_SKAT_MODE), bool(c.Mode & ModeBits::F_SKAT_SOUND_FIRST),
            bool(c.Mode & ModeBits::F_SUPERMODE), bool(c.Mode & ModeBits::F_VOL_BTN)};
  RunModal(C, [&] {
    // Member pointers let one loop check all four boxes; only the case's own box may be ticked.
    for (QCheckBox* TfrmCalibr::*box : {&TfrmCalibr::cbSkatMode, &TfrmCalibr::cbSkatSoundFirst,
                                        &TfrmCalibr::cbSuperMode, &TfrmCalibr::cbVolButtons})
      EXPECT_EQ((C.*box)->isChecked(), box == c.Box) << (C.*box)->text().toStdString();
    C.btnOK->click();
  });
  ASSERT_EQ(W.HardWrites.size(), 1u);
  // With nothing changed, OK must write the Mode byte back as it was.
  EXPECT_EQ(W.HardWrites[0].Mode, c.Mode);
}

// Bits 0..3 of Mode, one box each.
INSTANTIATE_TEST_SUITE_P(
    Bits, CalibrModeBit,
    ::testing::Values(TModeBitCase{"SkatMode", 0x01, &TfrmCalibr::cbSkatMode},
                      TModeBitCase{"SkatSoundFirst", 0x02, &TfrmCalibr::cbSkatSoundFirst},
                      TModeBitCase{"SuperMode", 0x04, &TfrmCalibr::cbSuperMode},
                      TModeBitCase{"VolButtons", 0x08, &TfrmCalibr::cbVolButtons}),
    [](const ::testing::TestParamInfo<TModeBitCase>& I) { return I.param.Name; });

struct TRefusedCase {
  const char* Name;
  QLineEdit* TfrmCalibr::*Edit;
  const char* Text;
  const char* Box;
};

void PrintTo(const TRefusedCase& C, std::ostream* Os) { *Os << C.Name; }

class CalibrRefuses : public CalibrAlone, public ::testing::WithParamInterface<TRefusedCase> {};

// A refused value leaves the window open, writes nothing and shows exactly one box naming the
// field and its range.
TEST_P(CalibrRefuses, OkSendsNothingAndNamesTheProblem) {
  RunModal(C, [&] {
    (C.*GetParam().Edit)->setText(QString::fromUtf8(GetParam().Text));
    C.btnOK->click();
    EXPECT_TRUE(C.isVisible());
  });
  EXPECT_TRUE(W.HardWrites.empty());
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0], (TBox{"Ошибка", QString::fromUtf8(GetParam().Box)}));
}

// A text that is not an integer is refused with the parser's own English message instead of a
// range message.
INSTANTIATE_TEST_SUITE_P(
    Edits, CalibrRefuses,
    ::testing::Values(TRefusedCase{"ThresholdAboveByte", &TfrmCalibr::edVFull, "256",
                                   "Значение vFULL = 256 вне пределов 0..255."},
                      TRefusedCase{"NegativeCorrector", &TfrmCalibr::edVCorPulse, "-1",
                                   "Значение vCorPulse = -1 вне пределов 0..255."},
                      TRefusedCase{"FrequencyCorrectionBelow", &TfrmCalibr::edVFrqCor, "-129",
                                   "Значение vFRQ_CORR = -129 вне пределов -128..127."},
                      TRefusedCase{"NotAnInteger", &TfrmCalibr::edVCorAvg, "12a",
                                   "'12a' is not a valid integer value"}),
    [](const ::testing::TestParamInfo<TRefusedCase>& I) { return I.param.Name; });

struct TCalcCase {
  const char* Name;
  const char* VBat;
  const char* U;
  const char* Box;  // empty: computed
  std::array<const char*, 4> Points;
};

void PrintTo(const TCalcCase& C, std::ostream* Os) { *Os << C.Name; }

class CalibrCalc : public CalibrAlone, public ::testing::WithParamInterface<TCalcCase> {};

TEST_P(CalibrCalc, ComputesTheThresholdsOrChangesNoEdit) {
  const TCalcCase& c = GetParam();
  W.Hard.vEMPTY = 1;
  W.Hard.vWARNING = 2;
  W.Hard.vRECHARGE = 3;
  W.Hard.vFULL = 4;
  RunModal(C, [&] {
    C.edVBat->setText(QString::fromUtf8(c.VBat));
    C.edU->setText(QString::fromUtf8(c.U));
    C.btnCalcBat->click();
    EXPECT_EQ(C.edVEmpty->text(), c.Points[0]);
    EXPECT_EQ(C.edVWarning->text(), c.Points[1]);
    EXPECT_EQ(C.edVRecharge->text(), c.Points[2]);
    EXPECT_EQ(C.edVFull->text(), c.Points[3]);
  });
  EXPECT_TRUE(W.HardWrites.empty());
  // An empty Box means the calculation must succeed without any box.
  if (*c.Box == 0) {
    EXPECT_TRUE(Boxes.Boxes.empty());
  } else {
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0], (TBox{"Ошибка", QString::fromUtf8(c.Box)}));
  }
}

// The edits' texts when the calculation is refused, in the order vEMPTY, vWARNING, vRECHARGE,
// vFULL.
const std::array<const char*, 4> kUnchanged = {"1", "2", "3", "4"};

// DecimalComma accepts a comma and surrounding spaces and gives the same thresholds as 4.2, and
// NegativeU negates all four. A zero or empty U is refused even when vBat is 0 as well, and
// 1e-4000 makes the scale too large to compute.
INSTANTIATE_TEST_SUITE_P(
    Battery, CalibrCalc,
    ::testing::Values(TCalcCase{"DecimalComma", "200", " 4,2 ", "", {"157", "167", "190", "200"}},
                      TCalcCase{"NegativeU", "200", "-4.2", "", {"-157", "-167", "-190", "-200"}},
                      TCalcCase{"ZeroU", "200", "0",
                                "Введите напряжение батареи U, отличное от нуля.", kUnchanged},
                      TCalcCase{"ZeroOverZero", "0", "",
                                "Введите напряжение батареи U, отличное от нуля.", kUnchanged},
                      TCalcCase{"VBatNotAnInteger", "2x", "4.2",
                                "'2x' is not a valid integer value", kUnchanged},
                      TCalcCase{"ScaleTooLarge", "2000000000", "1e-4000",
                                "Напряжение U слишком мало: пороги не вычисляются.", kUnchanged}),
    [](const ::testing::TestParamInfo<TCalcCase>& I) { return I.param.Name; });

}  // namespace
