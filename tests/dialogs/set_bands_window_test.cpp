// The band selection window driven offscreen, with a worker stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/FileReplace.h"
#include "app/dialogs/BandsFile.h"
#include "tests/dialogs/DialogRig.h"
#include "tests/dialogs/FakeServiceWorker.h"

namespace {

// Bands of the rows, top to bottom, with the default order.
const std::vector<int> kDefaultRows = {0, 2, 4, 3, 8, 1, 5, 10, 9, 7, 6, 11, 12};

// Types Text on W, one key press and release per character, as the keyboard
// does (also for characters QTest has no key for).
void Type(QWidget* W, const QString& Text) {
  // Each character becomes its own press and release, so the window sees keys one by one as from a
  // keyboard.
  for (QChar c : Text) {
    // ASCII letters and digits get the key code of their upper-case form, which is the Qt key
    // value, so 'q' and 'Q' both give Qt::Key_Q; any other character, such as 'Й', gets key 0 and
    // travels only as the event's text.
    const int key = c.isLetterOrNumber() && c.unicode() < 0x80 ? c.toUpper().unicode() : 0;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(W, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(W, &release);
  }
}

// Members are built in declaration order, so W, Setup and Calibr must come before Bands, which
// takes all three. Boxes holds the caption and text of each box shown, and the tests compare
// against these.
struct BandWindow : ::testing::Test {
  TBoxRecorder Boxes;
  TFakeServiceWorker W;
  TAppSetup Setup = DefaultSetupForTests();
  TfrmCalibr Calibr{W};
  TfrmSetBands Bands{W, Setup, Calibr};
  // Holds the band file for Wr and Rd, so no test touches a file outside this folder.
  QTemporaryDir Dir;

  BandWindow() {
    // Points Wr and Rd at the temporary folder instead of the window's own path. The lambda reads
    // Dir only when called, so Dir being built after Bands does no harm.
    Bands.BandsFilePath = [this] { return FilePath(); };
    // The device measures LTE800-B20 (LED 2) and FM (LED 1).
    W.Info.Chanels.Size = 2;
    // The first field is the band number, and the last is the LED group. Band 1 is row 5 in the
    // default order and band 11 is row 11, so those two rows start ticked.
    W.Info.Chanels.Ch[0] = {1, 0, 0, 0, 2};
    W.Info.Chanels.Ch[1] = {11, 0, 0, 0, 1};
  }
  QString FilePath() const { return Dir.path() + "/DEF_BANDS.SETUP"; }
  // Runs Body inside the window's modal loop and returns the code it closed with, Accepted or
  // Rejected.
  int Open(const std::function<void()>& Body) { return RunModal(Bands, Body); }

  // Column 0 holds the band's name and its tick; column 1 holds its LED group.
  QTableWidgetItem* Name(int Row) const { return Bands.lvBands->item(Row, 0); }
  // What the list shows: names top to bottom, LED column, ticks.
  QStringList Names() const {
    QStringList s;
    for (int r = 0; r < 13; ++r) s << Name(r)->text();
    return s;
  }
  QStringList Leds() const {
    QStringList s;
    for (int r = 0; r < 13; ++r) s << Bands.lvBands->item(r, 1)->text();
    return s;
  }
  std::vector<int> Ticked() const {
    std::vector<int> rows;
    for (int r = 0; r < 13; ++r)
      if (Name(r)->checkState() == Qt::Checked) rows.push_back(r);
    return rows;
  }
  // Maps band numbers to their default captions. For example, kDefaultRows gives the names the
  // list should show before any edit.
  static QStringList NamesOf(const std::vector<int>& Bands) {
    QStringList s;
    for (int b : Bands) s << DefaultBandCaptions()[b];
    return s;
  }
};

// The first showing uses ordinary mode; the second switches the worker to box mode on the same
// window to compare the LED column.
TEST_F(BandWindow, OpensWithTheSettingsOrderAndTheDevicesBands) {
  Open([&] {
    EXPECT_EQ(Bands.windowTitle(), QStringLiteral("Выбор частотных диапазонов"));
    EXPECT_EQ(Bands.size(), QSize(281, 348));
    EXPECT_EQ(Bands.lvBands->horizontalHeaderItem(0)->text(), QStringLiteral("Диапазон"));
    EXPECT_EQ(Bands.lvBands->horizontalHeaderItem(1)->text(), QStringLiteral("Светодиод"));
    EXPECT_EQ(Names(), NamesOf(kDefaultRows));
    // The table's groups, the device's for the bands it measures (rows 5, 11).
    EXPECT_EQ(Leds(),
              QStringList({"1", "1", "1", "2", "2", "2", "2", "3", "4", "4", "1", "1", "3"}));
    // Only the device's measured bands are ticked, and the first row is selected on opening.
    EXPECT_EQ(Ticked(), (std::vector<int>{5, 11}));
    EXPECT_EQ(Bands.SelectedRow(), 0);
    EXPECT_FALSE(Bands.btnWr->isVisible());
    EXPECT_FALSE(Bands.btnRd->isVisible());
    EXPECT_EQ(Bands.btnUp->toolTip(), QStringLiteral("Вверх по списку"));
    EXPECT_EQ(Bands.btnDown->toolTip(), QStringLiteral("Вниз по списку"));
    EXPECT_EQ(Bands.btnNextLed->toolTip(), QStringLiteral("Изменить светодиод"));
    EXPECT_EQ(Bands.btnWr->toolTip(), QStringLiteral("Запись настроек в файл"));
  });
  // In box mode every untouched row shows group 4; the device's stay.
  W.Mode.F_SKAT_MODE = true;
  // Rows 5 and 11 keep the device's groups 2 and 1, while every other row shows 4.
  Open([&] {
    EXPECT_EQ(Leds(),
              QStringList({"4", "4", "4", "4", "4", "2", "4", "4", "4", "4", "4", "1", "4"}));
  });
}

// One edit: Row is selected, then Button is clicked. Rows and Selected give the expected order and
// selection afterwards, and LedRow and Led name one LED cell and its expected text.
struct TEditCase {
  const char* Name;
  bool Skat;
  int Row;  // selected before the click, -1 none
  const char* Button;
  std::vector<int> Rows;  // bands top to bottom afterwards
  int Selected;
  int LedRow;
  const char* Led;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const TEditCase& C, std::ostream* Os) { *Os << C.Name; }

class BandWindowEdit : public BandWindow, public ::testing::WithParamInterface<TEditCase> {};

TEST_P(BandWindowEdit, ButtonsMoveRowsAndStepLeds) {
  const TEditCase& c = GetParam();
  W.Mode.F_SKAT_MODE = c.Skat;
  Open([&] {
    if (c.Row < 0)
      Bands.lvBands->clearSelection();
    else
      Bands.lvBands->selectRow(c.Row);
    // "up" and "down" pick the arrows; any other text, "led" in the cases, picks the LED button.
    const std::string b = c.Button;
    QAbstractButton* button = b == "up"     ? Bands.btnUp
                              : b == "down" ? Bands.btnDown
                                            : Bands.btnNextLed;
    button->click();
    EXPECT_EQ(Names(), NamesOf(c.Rows));
    EXPECT_EQ(Bands.SelectedRow(), c.Selected);
    // The window's band array must follow the display order row for row, not just the visible
    // names.
    for (int r = 0; r < 13; ++r) EXPECT_EQ(Bands.Band()[r].nBand, c.Rows[r]) << r;
    EXPECT_EQ(Bands.lvBands->item(c.LedRow, 1)->text(), QString::fromLatin1(c.Led));
  });
}

const std::vector<int> kD = kDefaultRows;

// For UpMoves, row 5 (band 1, group 2) swaps with row 4 (band 8), so band 1 lands on row 4 with
// its "2". For DownMoves, row 0 (band 0) swaps with row 1 (band 2). In the LED cases, groups go 2
// to 3, 3 to 4, and 4 back to 1. In box mode, the button leaves or makes the cell "4".
INSTANTIATE_TEST_SUITE_P(
    Edges, BandWindowEdit,
    ::testing::Values(
        TEditCase{"UpOnTopRow", false, 0, "up", kD, 0, 0, "1"},
        TEditCase{"DownOnBottomRow", false, 12, "down", kD, 12, 12, "3"},
        TEditCase{"UpWithNothingSelected", false, -1, "up", kD, -1, 0, "1"},
        TEditCase{"DownWithNothingSelected", false, -1, "down", kD, -1, 0, "1"},
        TEditCase{"LedWithNothingSelected", false, -1, "led", kD, -1, 0, "1"},
        // The moved band stays selected and takes its LED group along.
        TEditCase{"UpMoves", false, 5, "up", {0, 2, 4, 3, 1, 8, 5, 10, 9, 7, 6, 11, 12}, 4, 4, "2"},
        TEditCase{
            "DownMoves", false, 0, "down", {2, 0, 4, 3, 8, 1, 5, 10, 9, 7, 6, 11, 12}, 1, 1, "1"},
        TEditCase{"LedSteps", false, 3, "led", kD, 3, 3, "3"},
        TEditCase{"LedThreeToFour", false, 7, "led", kD, 7, 7, "4"},
        TEditCase{"LedAfterFourIsOne", false, 9, "led", kD, 9, 9, "1"},
        TEditCase{"LedInBoxModeStaysFour", true, 0, "led", kD, 0, 0, "4"},
        // The device's group 2 shown in box mode.
        TEditCase{"LedInBoxModeGivesFour", true, 5, "led", kD, 5, 5, "4"}),
    [](const ::testing::TestParamInfo<TEditCase>& I) { return I.param.Name; });

// Press, release, press, double click, release, as a real double click.
void DoubleClick(QWidget* W, QPoint At) {
  // The second press before the double-click event matches what a real double click delivers, so
  // the view's double-click handling sees the full sequence.
  for (QEvent::Type t :
       {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    // While the left button is held down, the buttons state names it; on release, no button is
    // held.
    const Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(t, QPointF(At), W->mapToGlobal(QPointF(At)), Qt::LeftButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(W, &e);
  }
}

// The in-place editor of the list, when one has the focus.
QLineEdit* OpenEditor(QTableWidget* List) {
  // An editor counts only if the focused line edit sits inside the list. A focused line edit
  // elsewhere does not count.
  auto* e = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  return e && List->isAncestorOf(e) ? e : nullptr;
}

// F2 is tried first to show that the list starts with no editing at all.
TEST_F(BandWindow, NamesAreEditedInPlaceOnlyAfterADoubleClickAndUntilTheListLosesFocus) {
  Open([&] {
    Bands.activateWindow();
    // Keyboard focus and F2 only reach the list once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Bands));
    QTableWidget* list = Bands.lvBands;
    list->setFocus();
    list->selectRow(2);
    QTest::keyClick(list, Qt::Key_F2);
    EXPECT_EQ(OpenEditor(list), nullptr) << "read-only at start";

    // Item views take mouse events on their viewport, so the double click goes there at the centre
    // of row 2's name cell.
    const QRect cell = list->visualItemRect(Name(2));
    DoubleClick(list->viewport(), cell.center());
    QTest::keyClick(list, Qt::Key_F2);
    QLineEdit* editor = OpenEditor(list);
    ASSERT_NE(editor, nullptr);
    // 70 characters, Cyrillic among them: stored as the first 64.
    const QString name = QStringLiteral("Диапазон ") + QString(61, QLatin1Char('x'));
    editor->setText(name);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the editor commits through a queued call
    EXPECT_EQ(Name(2)->text(), name.left(64));
    // The first byte of the stored caption holds 64, the number of characters kept.
    EXPECT_EQ(Bands.Band()[2].Caption.Bytes[0], 64);
    EXPECT_EQ(Bands.Band()[2].Caption.Text(), name.left(64));
    // Renaming row 2 leaves its band, 4 in the default order, unchanged.
    EXPECT_EQ(Bands.Band()[2].nBand, 4);

    // Another control takes the focus: read-only again.
    Bands.btnCancel->setFocus();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F2);
    EXPECT_EQ(OpenEditor(list), nullptr);
  });
}

// If the list swallowed Tab, a keyboard user could never reach OK. Space on the focused OK then
// accepts the dialog and sends one configuration.
TEST_F(BandWindow, TabLeavesTheListSoTheKeyboardReachesOk) {
  const int result = Open([&] {
    Bands.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Bands));
    QTableWidget* list = Bands.lvBands;
    list->setFocus();
    list->selectRow(4);
    ASSERT_TRUE(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Bands.btnUp);
    // The buttons follow in the tab chain; a few more Tabs reach OK.
    for (int i = 0; i < 10 && QApplication::focusWidget() != Bands.btnOK; ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Bands.btnOK);
    QTest::keyClick(Bands.btnOK, Qt::Key_Space);
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(W.InfoWrites.size(), 1u);
}

TEST_F(BandWindow, OkCommitsNamesAndOrderAndSendsTheConfigurationOfTheTickedRows) {
  const int result = Open([&] {
    Name(0)->setCheckState(Qt::Checked);    // GSM850
    Name(5)->setCheckState(Qt::Unchecked);  // LTE800-B20
    Name(12)->setCheckState(Qt::Checked);   // LTE450, then moved to the top
    // Each pass selects row r and moves it up, carrying LTE450 from row 12 to row 0; every other
    // band ends one row lower.
    for (int r = 12; r > 0; --r) {
      Bands.lvBands->selectRow(r);
      Bands.btnUp->click();
    }
    Bands.btnOK->click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  // Ticked are band 0 (row 0), band 11 (FM, ticked from the device) and band 12. Band 1 on row 5
  // was unticked.
  ASSERT_EQ(W.InfoWrites.size(), 1u);
  const TDevInfo& di = W.InfoWrites[0];
  ASSERT_EQ(di.Frqs.Size, 7);
  const std::vector<uint16_t> frq(di.Frqs.Frq.begin(), di.Frqs.Frq.begin() + 7);
  EXPECT_EQ(frq, (std::vector<uint16_t>{300, 340, 380, 420, 460, 500, 837}));
  ASSERT_EQ(di.Chanels.Size, 3);
  // Band order, not display order; the device's LED group of FM is kept.
  EXPECT_EQ(di.Chanels.Ch[0], (TChanelInfo{0, 1, 6, 6, 1}));
  // FM keeps LED group 1, as the fake device reported it for band 11.
  EXPECT_EQ(di.Chanels.Ch[1], (TChanelInfo{11, 0, 0, 5, 1}));
  EXPECT_EQ(di.Chanels.Ch[2], (TChanelInfo{12, 0, 4, 4, 3}));
  // LTE450 on top, the others one row down.
  EXPECT_EQ(Setup.BandOrder[12], 0);
  // Band 0 went from row 0 to row 1, and band 11 from row 11 to row 12.
  EXPECT_EQ(Setup.BandOrder[0], 1);
  EXPECT_EQ(Setup.BandOrder[11], 12);
  EXPECT_EQ(Setup.BandCaption[12].Text(), "LTE450");
  EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(BandWindow, OkWithNoBandOrARefusedWriteKeepsTheWindowOpen) {
  const int result = Open([&] {
    // Unticking rows 5 and 11 leaves no band ticked. Moving row 1 up puts band 2 on top and band 0
    // on row 1.
    Name(5)->setCheckState(Qt::Unchecked);
    Name(11)->setCheckState(Qt::Unchecked);
    Bands.lvBands->selectRow(1);
    Bands.btnUp->click();
    Bands.btnOK->click();
    EXPECT_TRUE(Bands.isVisible());
    EXPECT_TRUE(W.InfoWrites.empty());
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0], (TBox{"Ошибка", "Включите хотя-бы один диапазон"}));
    // Names and order are committed all the same.
    EXPECT_EQ(Setup.BandOrder[2], 0);
    EXPECT_EQ(Setup.BandOrder[0], 1);

    // Row 3 holds band 3. With the write refused, one attempt is recorded, yet the window stays
    // open with its own box.
    Name(3)->setCheckState(Qt::Checked);
    W.AcceptInfo = false;
    Bands.btnOK->click();
    EXPECT_TRUE(Bands.isVisible());
    EXPECT_EQ(W.InfoWrites.size(), 1u);
    ASSERT_EQ(Boxes.Boxes.size(), 2u);
    EXPECT_EQ(Boxes.Boxes[1], (TBox{"Ошибка", "Не удалось записать конфигурацию устройства"}));

    // The second, accepted write is the only one closing the window, and it carries just band 3.
    W.AcceptInfo = true;
    Bands.btnOK->click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(W.InfoWrites.size(), 2u);
  EXPECT_EQ(W.InfoWrites[1].Chanels.Size, 1);
  EXPECT_EQ(W.InfoWrites[1].Chanels.Ch[0].BandId, 3);
}

// The window counts 28 consecutive 'q' in either case. The key events go to the focused OK button,
// and Shown counts how often the calibration window appears.
TEST_F(BandWindow, HiddenSequenceOpensTheCalibrationWindowAndShowsTheServiceButtons) {
  TCalibrCloser closer(Calibr);
  const QString q27(27, QLatin1Char('q'));
  // Lower case, after other characters.
  Open([&] {
    // The 27 'q' after "ab1Й" are one short. The next one completes the run and opens the window.
    Type(Bands.btnOK, QStringLiteral("ab1Й") + q27);
    EXPECT_EQ(closer.Shown, 0);
    Type(Bands.btnOK, QStringLiteral("q"));
    EXPECT_EQ(closer.Shown, 1);
    EXPECT_TRUE(Bands.btnWr->isVisible());
    EXPECT_TRUE(Bands.btnRd->isVisible());
    // Afterwards the whole sequence is needed again.
    Type(Bands.btnOK, q27);
    EXPECT_EQ(closer.Shown, 1);
  });
  // The 27 typed carry over to the next showing; and the buttons stay.
  Open([&] {
    EXPECT_TRUE(Bands.btnWr->isVisible());
    Type(Bands.btnOK, QStringLiteral("Q"));
    EXPECT_EQ(closer.Shown, 2);
    // Split over two showings.
    Type(Bands.btnOK, QString(10, QLatin1Char('Q')));
  });
  Open([&] {
    Type(Bands.btnOK, QString(17, QLatin1Char('Q')));
    EXPECT_EQ(closer.Shown, 2);
    Type(Bands.btnOK, QStringLiteral("Q"));
    EXPECT_EQ(closer.Shown, 3);
  });
  // A character in between breaks the sequence.
  Open([&] {
    // Two runs of 14 with an 'x' between never reach 28 in a row.
    Type(Bands.btnOK, QString(14, QLatin1Char('Q')) + "x" + QString(14, QLatin1Char('Q')));
    EXPECT_EQ(closer.Shown, 3);
  });
}

TEST_F(BandWindow, CancelLeavesTheSettingsAndTheDeviceAlone) {
  const TAppSetup before = Setup;
  const int result = Open([&] {
    Bands.lvBands->selectRow(6);
    Bands.btnUp->click();
    Bands.btnNextLed->click();
    Name(0)->setText(QStringLiteral("Другое имя"));
    Name(1)->setCheckState(Qt::Checked);
    // A rename reaches the window's band array at once, yet Cancel must still drop it from the
    // settings.
    ASSERT_EQ(Bands.Band()[0].Caption.Text(), QStringLiteral("Другое имя"));
    Bands.btnCancel->click();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(Setup.BandOrder, before.BandOrder);
  for (int b = 0; b < 13; ++b) EXPECT_EQ(Setup.BandCaption[b].Bytes, before.BandCaption[b].Bytes);
  EXPECT_TRUE(W.InfoWrites.empty());
  // The next showing starts from the settings again.
  Open([&] { EXPECT_EQ(Names(), NamesOf(kDefaultRows)); });
}

// Checking cbAvto starts the worker once and unchecking stops it once. The reading 173 reaches
// edVBat only while the box is checked, and 9 is ignored after.
TEST_F(BandWindow, RunEventFeedsTheBatteryReadingOnlyWhileAutoUpdateIsOn) {
  W.State.VBat = 173;
  Bands.OnRunEvent();
  EXPECT_EQ(Calibr.edVBat->text(), "0");
  Calibr.cbAvto->setChecked(true);
  EXPECT_EQ(W.Starts, 1);
  Bands.OnRunEvent();
  EXPECT_EQ(Calibr.edVBat->text(), "173");
  Calibr.cbAvto->setChecked(false);
  EXPECT_EQ(W.Stops, 1);
  W.State.VBat = 9;
  Bands.OnRunEvent();
  EXPECT_EQ(Calibr.edVBat->text(), "173");
}

// Gives an empty array when the file can't be opened, so the size checks fail with 0 instead of
// crashing.
QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opens and every byte is written.
bool WriteAll(const QString& Path, const QByteArray& Bytes) {
  QFile f(Path);
  return f.open(QIODevice::WriteOnly) && f.write(Bytes) == Bytes.size();
}

TEST_F(BandWindow, WrThenRdGivesBackTheSameRowsNamesAndOrder) {
  TBand written;
  TAppSetup atWrite;
  Open([&] {
    // Row 7 holds band 10. Moving it up puts band 10 on row 6, which stays selected for the LED
    // step, so BandOrder[10] becomes 6.
    Bands.lvBands->selectRow(7);
    Bands.btnUp->click();
    Bands.btnNextLed->click();
    Name(0)->setText(QStringLiteral("Первый"));
    Name(2)->setCheckState(Qt::Checked);
    // Wr commits names and order to the settings and writes the file, but sends nothing to the
    // device.
    Bands.btnWr->click();
    // Commit only: the ticked bands are not sent.
    EXPECT_TRUE(Bands.isVisible());
    EXPECT_TRUE(W.InfoWrites.empty());
    written = Bands.Band();
    atWrite = Setup;
  });
  const QByteArray bytes = ReadAll(FilePath());
  ASSERT_EQ(bytes.size(), 1888);
  EXPECT_TRUE(Boxes.Boxes.empty());
  EXPECT_EQ(atWrite.BandOrder[10], 6);
  EXPECT_EQ(atWrite.BandCaption[0].Text(), QStringLiteral("Первый"));

  // Everything changes again; Rd brings back the file's state, and it stays
  // in the settings when the window is then cancelled.
  Setup = DefaultSetupForTests();
  const int result = Open([&] {
    Bands.lvBands->selectRow(0);
    Bands.btnDown->click();
    Name(5)->setCheckState(Qt::Unchecked);
    Bands.btnRd->click();
    EXPECT_EQ(Bands.Band(), written);
    EXPECT_EQ(Name(0)->text(), QStringLiteral("Первый"));
    // Row 6 holds band 10 as it was at the write, not the default band of that row.
    EXPECT_EQ(Name(6)->text(), QStringLiteral("LTE2600-B7"));
    // Row 2 was ticked before the write, and rows 5 and 11 come from the device.
    EXPECT_EQ(Ticked(), (std::vector<int>{2, 5, 11}));
    Bands.btnCancel->click();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  // What Rd loaded went into the settings at once, so Cancel doesn't undo it.
  EXPECT_EQ(Setup.BandOrder, atWrite.BandOrder);
  for (int b = 0; b < 13; ++b) EXPECT_EQ(Setup.BandCaption[b].Bytes, atWrite.BandCaption[b].Bytes);
  EXPECT_TRUE(Boxes.Boxes.empty());
  // The next showing builds its rows from them.
  Open([&] { EXPECT_EQ(Name(6)->text(), QStringLiteral("LTE2600-B7")); });
}

TEST_F(BandWindow, WrWithNoBandTickedShowsTheBoxAndWritesAllTheSame) {
  // With no channel on the device, no row starts ticked, so Wr meets the empty selection.
  W.Info.Chanels.Size = 0;
  Open([&] { Bands.btnWr->click(); });
  EXPECT_EQ(ReadAll(FilePath()).size(), 1888);
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0], (TBox{"Ошибка", "Включите хотя-бы один диапазон"}));
  EXPECT_TRUE(W.InfoWrites.empty());
}

TEST_F(BandWindow, RdWithoutTheFileNamesItsPathAndChangesNothing) {
  Open([&] {
    Bands.lvBands->selectRow(3);
    Bands.btnDown->click();
    const TBand before = Bands.Band();
    Bands.btnRd->click();
    EXPECT_EQ(Bands.Band(), before);
  });
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  // The box's caption says the file was not found, and its text is the full path.
  EXPECT_EQ(Boxes.Boxes[0], (TBox{"Файл не найден.", FilePath()}));
  EXPECT_EQ(Setup.BandOrder, kDefaultBandOrder);
}

// Gives a reader that waits in its open of the FIFO at Path a writer after
// a long while, so that a read waiting for one fails the test instead of
// hanging the run.
class TFifoRescue {
 public:
  // The path is encoded once, because the thread needs it in the system's file-name encoding.
  explicit TFifoRescue(const QString& Path) : path_(QFile::encodeName(Path)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_);
      // Waits 20 s for Stop. If Stop comes first, the thread ends without touching the FIFO.
      if (cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) return;
      while (!done_) {
        // A non-blocking write-only open of a FIFO fails while no reader waits and succeeds once
        // one does, which releases that reader. Closing at once then gives the reader end of file.
        const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          Rescued = true;
          ::close(fd);
          return;
        }
        // Retries every 50 ms; the wait releases the lock so Stop can set done_ meanwhile.
        cv_.wait_for(lock, std::chrono::milliseconds(50));
      }
    });
  }
  ~TFifoRescue() { Stop(); }
  // Sets done_ under the lock before notifying, so the thread can't miss it. The joinable check
  // lets the destructor call Stop a second time harmlessly.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Atomic because the test thread reads it while the rescuer may set it.
  std::atomic<bool> Rescued{false};

 private:
  QByteArray path_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Make must put the object at Path and return whether that worked.
struct TNotAFileCase {
  const char* Name;
  // Puts something that is no regular file at Path.
  std::function<bool(const QString& Path)> Make;
};

void PrintTo(const TNotAFileCase& C, std::ostream* Os) { *Os << C.Name; }

class BandWindowNotAFile : public BandWindow,
                           public ::testing::WithParamInterface<TNotAFileCase> {};

// Stop runs right after Rd returns, so the rescuer only acts if Rd is still blocked after 20 s. In
// that case Rescued fails the test.
TEST_P(BandWindowNotAFile, RdSaysSoWithoutWaitingAndChangesNothing) {
  ASSERT_TRUE(GetParam().Make(FilePath()));
  TFifoRescue rescue(FilePath());
  Open([&] {
    Bands.lvBands->selectRow(3);
    Bands.btnDown->click();
    const TBand before = Bands.Band();
    Bands.btnRd->click();
    rescue.Stop();
    EXPECT_EQ(Bands.Band(), before);
  });
  EXPECT_FALSE(rescue.Rescued) << "Rd waited for a writer";
  EXPECT_EQ(Setup.BandOrder, kDefaultBandOrder);
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(
      Boxes.Boxes[0],
      (TBox{"Ошибка",
            QStringLiteral("Не удалось прочитать файл %1:\nэто не обычный файл").arg(FilePath())}))
      << Boxes.Boxes[0].Text.toStdString();
}

// For the device case, the path is a symbolic link to /dev/zero.
INSTANTIATE_TEST_SUITE_P(
    Paths, BandWindowNotAFile,
    ::testing::Values(
        // No writer ever comes: opening it to read would wait for good.
        TNotAFileCase{"Fifo",
                      [](const QString& P) { return ::mkfifo(QFile::encodeName(P), 0600) == 0; }},
        // Readable as a folder also by an administrator.
        TNotAFileCase{"Directory", [](const QString& P) { return QDir().mkpath(P); }},
        // Endless bytes.
        TNotAFileCase{"Device", [](const QString& P) { return QFile::link("/dev/zero", P); }}),
    [](const ::testing::TestParamInfo<TNotAFileCase>& I) { return I.param.Name; });

// Damage alters a good file's bytes, and Problem is the detail line expected in the box.
struct TBadFileCase {
  const char* Name;
  std::function<void(QByteArray&)> Damage;
  const char* Problem;
};

void PrintTo(const TBadFileCase& C, std::ostream* Os) { *Os << C.Name; }

class BandWindowBadFile : public BandWindow, public ::testing::WithParamInterface<TBadFileCase> {};

// The good file comes from Wr with the default rows, so only the damage can make Rd refuse it.
TEST_P(BandWindowBadFile, RdRefusesItAndChangesNothing) {
  // A good file, then damaged.
  Open([&] { Bands.btnWr->click(); });
  QByteArray bytes = ReadAll(FilePath());
  ASSERT_EQ(bytes.size(), 1888);
  GetParam().Damage(bytes);
  ASSERT_TRUE(WriteAll(FilePath(), bytes));
  // Clearing the boxes means only the box from Rd is counted below.
  Boxes.Boxes.clear();
  const TAppSetup before = Setup;
  Open([&] {
    Bands.lvBands->selectRow(4);
    Bands.btnUp->click();
    const TBand rows = Bands.Band();
    const QStringList names = Names();
    Bands.btnRd->click();
    EXPECT_EQ(Bands.Band(), rows);
    EXPECT_EQ(Names(), names);
  });
  EXPECT_EQ(Setup.BandOrder, before.BandOrder);
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0].Caption, QStringLiteral("Ошибка"));
  EXPECT_EQ(Boxes.Boxes[0].Text, QStringLiteral("Файл %1 повреждён и не загружен.\n%2")
                                     .arg(FilePath(), QString::fromUtf8(GetParam().Problem)));
}

// Short cuts the file to 100 bytes. RowBandOutOfRange writes 40 at offset 152, reported as row 2's
// band. OrderNotAPermutation copies the byte at 1836 to 1840, reported as band 1's order value 0
// repeated.
INSTANTIATE_TEST_SUITE_P(
    Files, BandWindowBadFile,
    ::testing::Values(TBadFileCase{"Short", [](QByteArray& b) { b.truncate(100); },
                                   "Файл короче 1888 байт (100 байт)."},
                      TBadFileCase{"RowBandOutOfRange", [](QByteArray& b) { b[76 * 2] = 40; },
                                   "Номер диапазона в строке 2: значение 40 вне пределов 0..12."},
                      TBadFileCase{"OrderNotAPermutation",
                                   [](QByteArray& b) { b[1836 + 4] = b[1836]; },
                                   "Порядок диапазона 1: значение 0 повторяется."}),
    [](const ::testing::TestParamInfo<TBadFileCase>& I) { return I.param.Name; });

// The old file is 1888 'o' bytes, so any partial replacement shows up when read back.
TEST_F(BandWindow, AFailedWrKeepsTheOldFileAndSaysSo) {
  const QByteArray old(1888, 'o');
  ASSERT_TRUE(WriteAll(FilePath(), old));
  // No write permission: the file is not replaced (also for an administrator).
  ASSERT_TRUE(QFile::setPermissions(FilePath(), QFile::ReadOwner | QFile::ReadGroup));
  Open([&] { Bands.btnWr->click(); });
  EXPECT_EQ(ReadAll(FilePath()), old);
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0], (TBox{"Ошибка", "Не удалось записать файл " + FilePath()}));
  // The disk fills while the new bytes go out: the old file stays whole.
  ASSERT_TRUE(QFile::setPermissions(FilePath(), QFile::ReadOwner | QFile::WriteOwner));
  Boxes.Boxes.clear();
  // Every positioned write now fails with ENOSPC, as on a full disk. Reset puts the real call back
  // before the file is read.
  FileReplaceIo::PWrite = [](int, const char*, size_t, off_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  Open([&] { Bands.btnWr->click(); });
  FileReplaceIo::Reset();
  EXPECT_EQ(ReadAll(FilePath()), old);
  EXPECT_EQ(Boxes.Boxes.size(), 1u);
  // A folder that does not exist: no file anywhere, the same box.
  Boxes.Boxes.clear();
  const QString missing = Dir.path() + "/no/such/DEF_BANDS.SETUP";
  // The lambda captures missing by reference; it stays alive until the end of the test.
  Bands.BandsFilePath = [&] { return missing; };
  Open([&] { Bands.btnWr->click(); });
  EXPECT_FALSE(QFile::exists(missing));
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0], (TBox{"Ошибка", "Не удалось записать файл " + missing}));
}

}  // namespace
