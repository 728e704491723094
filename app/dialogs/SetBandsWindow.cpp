/*
 * Builds the band table and its buttons, then keeps the working copy Band_ and the table in step.
 * FormShow fills Band_ from the settings and the device configuration, each button edits Band_
 * through the band-row helpers and redraws through ShowBands, and user edits in the table flow
 * back into Band_. Commit stores names and order in AppSetup and builds the device configuration,
 * refusing one with no channel. Keys typed on the focused OK button collect in SKeys; the service
 * sequence reveals Wr and Rd, which save and load Band_ with names and order as one file.
 */
#include "app/dialogs/SetBandsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>

#include "app/FileReplace.h"
#include "app/Messages.h"
#include "app/RegularFile.h"
#include "app/dialogs/BandsFile.h"
#include "app/dialogs/CalibrWindow.h"
#include "app/dialogs/ServiceWorker.h"

namespace {

const QString kError = QStringLiteral("Ошибка");
constexpr int kNameColumn = 0, kLedColumn = 1;

// The button is parented to Parent, so Qt deletes it with the window.
QToolButton* ToolButton(QStyle::StandardPixmap Icon, const QString& Hint, QWidget* Parent) {
  auto* b = new QToolButton(Parent);
  b->setIcon(Parent->style()->standardIcon(Icon));
  b->setToolTip(Hint);
  return b;
}

// True when W is Area itself or lies inside it; a null W, focus coming from or going to no widget,
// counts as outside.
bool Within(const QWidget* W, const QWidget* Area) {
  return W && (W == Area || Area->isAncestorOf(W));
}

}  // namespace

const QString TfrmSetBands::kServiceKeys(28, QLatin1Char('Q'));

TfrmSetBands::TfrmSetBands(IServiceWorker& Worker, TAppSetup& Setup, TfrmCalibr& Calibr,
                           QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      W(Worker),
      AppSetup(Setup),
      Calibr(Calibr) {
  setWindowTitle(QStringLiteral("Выбор частотных диапазонов"));
  // A window does not inherit its owner's font; the program's windows share it.
  if (Parent) setFont(Parent->font());
  setFixedSize(kWidth, kHeight);
  // The default; the caller may replace the function before Wr or Rd run.
  BandsFilePath = [] { return DefaultBandsFilePath(); };

  lvBands = new QTableWidget(kBandCount, 2, this);
  lvBands->setGeometry(6, 6, kWidth - 12, 300);
  lvBands->setHorizontalHeaderLabels({QStringLiteral("Диапазон"), QStringLiteral("Светодиод")});
  lvBands->horizontalHeaderItem(kLedColumn)->setTextAlignment(Qt::AlignCenter);
  lvBands->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  lvBands->horizontalHeader()->setHighlightSections(false);
  lvBands->setColumnWidth(kNameColumn, 189);
  lvBands->setColumnWidth(kLedColumn, 70);
  lvBands->verticalHeader()->hide();
  lvBands->verticalHeader()->setDefaultSectionSize(19);
  lvBands->setShowGrid(true);
  lvBands->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvBands->setSelectionMode(QAbstractItemView::SingleSelection);
  lvBands->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvBands->setWordWrap(false);
  // A list, not a grid: Tab goes on to the buttons; the arrows move in it.
  lvBands->setTabKeyNavigation(false);
  // Each row gets both its items once here; ShowBands later changes only their text and check
  // state, so item(r, column) is never null for r below kBandCount.
  for (int r = 0; r < kBandCount; ++r) {
    auto* name = new QTableWidgetItem;
    // Names can be checked and edited, but the edit triggers stay off until a double-click turns
    // them on.
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                   Qt::ItemIsEditable);
    name->setCheckState(Qt::Unchecked);
    lvBands->setItem(r, kNameColumn, name);
    auto* led = new QTableWidgetItem(QStringLiteral("-"));
    led->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    led->setTextAlignment(Qt::AlignCenter);
    lvBands->setItem(r, kLedColumn, led);
  }
  SetListEditable(false);

  const int y = 314, h = 28;
  btnUp = ToolButton(QStyle::SP_ArrowUp, QStringLiteral("Вверх по списку"), this);
  btnUp->setGeometry(6, y, h, h);
  btnDown = ToolButton(QStyle::SP_ArrowDown, QStringLiteral("Вниз по списку"), this);
  btnDown->setGeometry(36, y, h, h);
  btnNextLed = ToolButton(QStyle::SP_BrowserReload, QStringLiteral("Изменить светодиод"), this);
  btnNextLed->setGeometry(66, y, h, h);
  btnWr = new QPushButton(QStringLiteral("Wr"), this);
  btnWr->setToolTip(QStringLiteral("Запись настроек в файл"));
  btnWr->setGeometry(98, y, 26, h);
  btnWr->setAutoDefault(false);
  // Hidden until the service sequence is typed on OK.
  btnWr->hide();
  btnRd = new QPushButton(QStringLiteral("Rd"), this);
  btnRd->setGeometry(126, y, 26, h);
  btnRd->setAutoDefault(false);
  btnRd->hide();
  btnOK =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
  btnOK->setGeometry(156, y, 52, h);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("Отмена"), this);
  btnCancel->setGeometry(212, y, kWidth - 6 - 212, h);
  btnCancel->setAutoDefault(false);

  connect(btnUp, &QToolButton::clicked, this, [this] { btnUpClick(); });
  connect(btnDown, &QToolButton::clicked, this, [this] { btnDownClick(); });
  connect(btnNextLed, &QToolButton::clicked, this, [this] { btnNextLedClick(); });
  connect(btnWr, &QPushButton::clicked, this, [this] { btnWrClick(); });
  connect(btnRd, &QPushButton::clicked, this, [this] { btnRdClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  // Cancel never calls Commit, so edits to Band_ are dropped; Wr and Rd, however, have already
  // written names and order into AppSetup.
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(lvBands, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* Item) { lvBandsItemChanged(Item); });
  // lvBandsDblClick: names become editable in place.
  connect(lvBands, &QTableWidget::cellDoubleClicked, this, [this] { SetListEditable(true); });
  // Focus changes are reported for the whole application, so the handler acts only when focus
  // leaves the list.
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget* Old, QWidget* Now) { lvBandsFocusChanged(Old, Now); });
  // Lets the window see the keys typed while OK has focus.
  btnOK->installEventFilter(this);
}

TfrmSetBands::~TfrmSetBands() {
  // The list's focus leaves while the widgets are torn down; this window is
  // already gone by then.
  disconnect(qApp, nullptr, this, nullptr);
}

// Read from the worker on every call, so it follows the current device flags.
bool TfrmSetBands::SkatMode() { return W.ModeFlags().F_SKAT_MODE; }

void TfrmSetBands::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Only a show from the program refills the list; a show from the window system, such as a
  // restore, keeps the edits.
  if (!Event->spontaneous()) FormShow();
}

void TfrmSetBands::FormShow() {
  // Any unsaved edits in Band_ are replaced.
  Band_ = FillBands(AppSetup, W.DevInfo(), SkatMode());
  ShowBands(0);
}

void TfrmSetBands::ShowBands(int Row) {
  // The list mirrors Band_; what the program sets here is no user change.
  QSignalBlocker block(lvBands);
  for (int r = 0; r < kBandCount; ++r) {
    QTableWidgetItem* name = lvBands->item(r, kNameColumn);
    name->setText(Band_[r].Caption.Text());
    name->setCheckState(Band_[r].Checked ? Qt::Checked : Qt::Unchecked);
    lvBands->item(r, kLedColumn)->setText(QString::number(Band_[r].nLed));
  }
  // A Row out of range, such as -1, leaves the selection as it was.
  if (Row >= 0 && Row < kBandCount) {
    lvBands->setCurrentCell(Row, kNameColumn);
    lvBands->selectRow(Row);
  }
}

int TfrmSetBands::SelectedRow() const {
  const QModelIndexList rows = lvBands->selectionModel()->selectedRows();
  // Single selection keeps at most one row; the first is taken.
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TfrmSetBands::btnUpClick() {
  const int row = SelectedRow();
  // When MoveUp reports a change the selection follows the band, e.g. row 3 moves to row 2 and row
  // 2 is selected.
  if (MoveUp(Band_, row)) ShowBands(row - 1);
}

void TfrmSetBands::btnDownClick() {
  const int row = SelectedRow();
  if (MoveDown(Band_, row)) ShowBands(row + 1);
}

void TfrmSetBands::btnNextLedClick() {
  const int row = SelectedRow();
  if (NextLed(Band_, row, SkatMode())) ShowBands(row);
}

void TfrmSetBands::lvBandsItemChanged(QTableWidgetItem* Item) {
  // Only name items change through the user; LED items are not editable.
  if (Item->column() != kNameColumn) return;
  const int r = Item->row();
  if (r < 0 || r >= kBandCount) return;
  TBand1& row = Band_[r];
  // lvBandsEdited: the name, in the code page and cut to 64 characters.
  if (Item->text() != row.Caption.Text()) {
    row.Caption.SetText(Item->text());
    // Redrawing puts the stored caption back into the cell, so the cell shows what SetText kept;
    // the blocker in ShowBands keeps this from re-entering the handler.
    ShowBands(r);
  }
  // lvBandsItemChecked.
  const bool checked = Item->checkState() == Qt::Checked;
  // One change signal may carry a text change and a check change, so each is compared on its own.
  if (checked != row.Checked) {
    row.Checked = checked;
    ShowBands(r);
  }
}

void TfrmSetBands::SetListEditable(bool On) {
  // When on, editing starts on a click on a selected cell or on the platform's edit key.
  lvBands->setEditTriggers(On ? QAbstractItemView::SelectedClicked |
                                    QAbstractItemView::EditKeyPressed
                              : QAbstractItemView::NoEditTriggers);
}

void TfrmSetBands::lvBandsFocusChanged(QWidget* Old, QWidget* Now) {
  // lvBandsExit; the in-place editor lies inside the list.
  if (Within(Old, lvBands) && !Within(Now, lvBands)) SetListEditable(false);
}

bool TfrmSetBands::Commit(bool CommitOnly) {
  // Runs before the empty check, so AppSetup takes names and order even when Commit then fails.
  CommitBands(Band_, AppSetup);
  const TDevInfo di = BuildDevInfo(W.DevInfo(), Band_, SkatMode());
  if (di.Chanels.Size == 0) {
    Messages::Error(this, kError, QStringLiteral("Включите хотя-бы один диапазон"));
    return false;
  }
  // Wr stops here: the settings are updated but the device gets nothing.
  if (CommitOnly) return true;
  if (!W.WriteDevInfo(di)) {
    Messages::Error(this, kError, QStringLiteral("Не удалось записать конфигурацию устройства"));
    return false;
  }
  return true;
}

void TfrmSetBands::btnOKClick() {
  // On failure the dialog stays open so the bands can be changed.
  if (Commit(false)) accept();
}

bool TfrmSetBands::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == btnOK && Event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(Event)->text();
    // Keys that give no text, such as Shift alone, are not collected.
    if (!text.isEmpty()) btnOKKeyPress(text);
  }
  // The key is not consumed, so OK still reacts to it as usual.
  return QDialog::eventFilter(Watched, Event);
}

void TfrmSetBands::btnOKKeyPress(const QString& Text) {
  // Only ASCII a–z are raised, so a typed "qqq" counts as "QQQ".
  for (QChar c : Text) SKeys += (c >= u'a' && c <= u'z') ? c.toUpper() : c;
  // Only the last characters can complete the sequence.
  if (SKeys.size() > kServiceKeys.size()) SKeys = SKeys.right(kServiceKeys.size());
  if (!SKeys.contains(kServiceKeys)) return;
  btnWr->show();
  btnRd->show();
  Calibr.Execute();
  // The next opening needs the whole sequence again; Wr and Rd stay visible.
  SKeys.clear();
}

void TfrmSetBands::btnWrClick() {
  // The file is written also when no band is on.
  Commit(true);
  // Commit has just put names and order into AppSetup, so the file matches what the list shows.
  TBandsFile f;
  f.Band = Band_;
  f.BandCaption = AppSetup.BandCaption;
  f.BandOrder = AppSetup.BandOrder;
  const QString path = BandsFilePath();
  if (!ReplaceFileContents(path, f.ToBytes()))
    Messages::Error(this, kError, QStringLiteral("Не удалось записать файл ") + path);
}

void TfrmSetBands::btnRdClick() {
  const QString path = BandsFilePath();
  if (!QFile::exists(path)) {
    QApplication::beep();
    Messages::Error(this, QStringLiteral("Файл не найден."), path);
    return;
  }
  // Read without waiting: a FIFO put in the file's place has no writer.
  QByteArray bytes;
  QString reason;
  if (!ReadRegularFile(path, TBandsFile::kSize, bytes, reason)) {
    Messages::Error(this, kError,
                    QStringLiteral("Не удалось прочитать файл %1:\n%2").arg(path, reason));
    return;
  }
  // Every value is checked before anything changes: the rows and the order
  // index the window's tables.
  TBandsFile f;
  // An empty result means every value passed.
  const QString problem = TBandsFile::FromBytes(bytes, f);
  if (!problem.isEmpty()) {
    Messages::Error(this, kError,
                    QStringLiteral("Файл %1 повреждён и не загружен.\n%2").arg(path, problem));
    return;
  }
  // Band_ is replaced whole, and AppSetup changes at once, without waiting for OK.
  Band_ = f.Band;
  AppSetup.BandCaption = f.BandCaption;
  AppSetup.BandOrder = f.BandOrder;
  ShowBands(0);
}

void TfrmSetBands::OnRunEvent() {
  // Runs on every poll, also while hidden; the battery value reaches the box only while the
  // automatic update is checked.
  if (Calibr.cbAvto->isChecked()) Calibr.edVBat->setText(QString::number(W.DevState().VBat));
}
