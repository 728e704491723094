/*
 * Builds and runs the settings window. BuildControls lays out the device, program and event-log
 * groups and connects every control to a handler. UpdateFromSetups fills the controls from the
 * worker's device records and the settings. OnRunEvent, called on each poll, turns the device
 * controls into a setup write through SetupToWrite. FUpdateFromSetup is raised while the program
 * fills controls, so the handlers this triggers copy nothing into AppSetup and mark no spinner as
 * changed. The event filter, installed on every child, blocks wheel and page-key steps on
 * spinners, lets wrapped captions toggle their boxes and hides the window on Esc.
 */
#include "app/dialogs/SetupWindow.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <algorithm>

#include "app/EventLog.h"
#include "app/Messages.h"
#include "app/dialogs/FileDialogs.h"
#include "app/dialogs/SetupValues.h"
#include "worker/DevWorker.h"

TfrmSetup::TfrmSetup(TWorker& Worker, TAppSetup& AppSetup, TEventLog& Log, QWidget* Parent)
    : QDialog(Parent), Worker(Worker), AppSetup(AppSetup), Log_(Log) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setModal(false);
  // Closing only hides the window, so the object and the pointers other code holds to it stay
  // valid between showings.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Tahoma is tried first; DejaVu Sans is used where Tahoma is missing.
  QFont f({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  f.setPointSize(8);
  setFont(f);
  setFixedSize(kWidth, kHeight);
  setWindowTitle(QStringLiteral("Настройка"));
  BuildControls();
  // The guard stays set until the first fill.
  FUpdateFromSetup = true;
  ResetForm();
  // A file name the log chose by itself (a new file at start) is shown.
  Log_.OnFileNameChanged = [this] {
    // The guard keeps the edit's textChanged handler from copying the shown name back into
    // AppSetup; the rollback restores the flag's previous value on leaving the lambda.
    QScopedValueRollback guard(FUpdateFromSetup, true);
    edLogFileName->setText(this->AppSetup.LogFileName.Text());
  };
}

// The callback captures this, so it is cleared before the window goes away and the log holds no
// call into a destroyed object.
TfrmSetup::~TfrmSetup() { Log_.OnFileNameChanged = nullptr; }

namespace {

// The narrowest width at which Text, wrapped at its blanks, takes two lines.
int TwoLineWidth(const QFontMetrics& Fm, const QString& Text) {
  // Starts from the one-line width. Each blank is a possible break, and the wider of its two
  // halves is the width that split needs; the smallest over all blanks is kept. Example in
  // character widths: for "ab cd efgh", the first blank needs max(2,7)=7 and the second
  // max(5,4)=5, so 5+1=6 is returned. Text without a blank gets its one-line width plus one.
  int best = Fm.horizontalAdvance(Text);
  for (qsizetype i = Text.indexOf(' '); i >= 0; i = Text.indexOf(' ', i + 1))
    best = std::min(
        best, std::max(Fm.horizontalAdvance(Text.left(i)), Fm.horizontalAdvance(Text.mid(i + 1))));
  return best + 1;
}

// A spinner's value changes only through its arrows and the arrow keys: a
// wheel turn over the window or a page key would otherwise reach the device
// at the next poll unnoticed.
bool StepsASpinner(QObject* Watched, QEvent* Event) {
  // The filter sees events for both the spin box and its inner line edit, so a widget counts when
  // it or its parent is a spin box; returning true swallows the event.
  auto* w = qobject_cast<QWidget*>(Watched);
  if (!w ||
      !(qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
    return false;
  if (Event->type() == QEvent::Wheel) return true;
  if (Event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(Event)->key();
  // Only the page keys are blocked here; the arrow keys still step the value.
  return key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

}  // namespace

QCheckBox* TfrmSetup::MakeWrappedCheck(const QString& Text, QBoxLayout* Into) {
  // A check box cannot wrap its text: the caption is a label beside it that
  // toggles it when clicked.
  auto* box = new QCheckBox;
  // The box itself carries no text, so its accessible name holds the caption.
  box->setAccessibleName(Text);
  auto* label = new QLabel(Text);
  label->setWordWrap(true);
  label->setBuddy(box);
  // Two lines, never three: the group gets the width that takes.
  label->setMinimumWidth(TwoLineWidth(QFontMetrics(font()), Text));
  // Kept so eventFilter can turn a release on the label into a click on its box.
  wrapLabels_.push_back({label, box});
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  row->addWidget(box, 0, Qt::AlignTop);
  row->addWidget(label, 1);
  Into->addLayout(row);
  return box;
}

QSpinBox* TfrmSetup::MakeSpin(QWidget* Parent, int Max) {
  auto* s = new QSpinBox(Parent);
  s->setRange(0, Max);
  s->setAlignment(Qt::AlignCenter);
  QFont f({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  f.setPointSize(10);
  s->setFont(f);
  // Changed only through the arrows and the arrow keys.
  if (auto* e = s->findChild<QLineEdit*>()) e->setReadOnly(true);
  return s;
}

void TfrmSetup::BuildControls() {
  auto tight = [](QLayout* L) {
    L->setContentsMargins(6, 2, 6, 4);
    L->setSpacing(3);
  };
  // With Beside the label stretches on the left and the spinner sits right of it; otherwise the
  // label is placed above the spinner.
  auto spinRow = [&](QBoxLayout* Into, const QString& Label, QSpinBox* Spin, bool Beside) {
    auto* l = new QLabel(Label);
    Spin->setFixedSize(64, 24);
    if (Beside) {
      auto* row = new QHBoxLayout;
      row->addWidget(l, 1);
      row->addWidget(Spin);
      Into->addLayout(row);
    } else {
      Into->addWidget(l);
      Into->addWidget(Spin);
    }
  };

  // Device.
  auto* gbSound = new QGroupBox(QStringLiteral("Звук "));
  auto* vSound = new QVBoxLayout(gbSound);
  tight(vSound);
  edVol = MakeSpin(gbSound, 31);
  spinRow(vSound, QStringLiteral("Громкость"), edVol, false);
  rbSndNoice = new QRadioButton(QStringLiteral("Шум"));
  rbSndAlarm = new QRadioButton(QStringLiteral("Сигнал"));
  rbSndOff = new QRadioButton(QStringLiteral("Отключить"));
  for (QRadioButton* r : {rbSndNoice, rbSndAlarm, rbSndOff}) vSound->addWidget(r);
  vSound->addStretch(1);

  auto* gbDelay = new QGroupBox(QStringLiteral("Задержка тревоги, сек "));
  auto* vDelay = new QVBoxLayout(gbDelay);
  tight(vDelay);
  edDelay1 = MakeSpin(gbDelay, 60);
  spinRow(vDelay, QStringLiteral("Перед включением"), edDelay1, false);
  edDelay2 = MakeSpin(gbDelay, 60);
  spinRow(vDelay, QStringLiteral("Перед выключением"), edDelay2, false);
  vDelay->addStretch(1);

  auto* gbDevice = new QGroupBox(QStringLiteral("Устройство"));
  auto* vDevice = new QVBoxLayout(gbDevice);
  tight(vDevice);
  auto* inner = new QHBoxLayout;
  inner->addWidget(gbSound, 1);
  inner->addWidget(gbDelay, 1);
  vDevice->addLayout(inner);
  cbPowerApp = MakeWrappedCheck(
      QStringLiteral(
          "Включать устройство при запуске программы / выключать при выходе из программы"),
      vDevice);
  cbPowerDev = MakeWrappedCheck(
      QStringLiteral("Включать устройство при внешнем питании / выключать при его отключении"),
      vDevice);
  vDevice->addStretch(1);

  // Program.
  auto* gbApp = new QGroupBox(QStringLiteral("Приложение"));
  auto* vApp = new QVBoxLayout(gbApp);
  tight(vApp);
  edGraphInRow = MakeSpin(gbApp, 16);
  // Range 1 to 16 here; ResetForm later lowers the maximum to 13.
  edGraphInRow->setMinimum(1);
  spinRow(vApp, QStringLiteral("Количество графиков в ряду"), edGraphInRow, true);
  cbStartWin = new QCheckBox(QStringLiteral("Запускать с Windows"));
  cbStartHide = new QCheckBox(QStringLiteral("Запускать скрытым"));
  cbEnaMessages = new QCheckBox(QStringLiteral("Разрешить уведомления по тревоге"));
  for (QCheckBox* c : {cbStartWin, cbStartHide, cbEnaMessages}) vApp->addWidget(c);

  // Event log.
  auto* gbLog = new QGroupBox(QStringLiteral("Журнал событий"));
  auto* gLog = new QGridLayout(gbLog);
  tight(gLog);
  cbLog = new QCheckBox(QStringLiteral("Вести журнал"));
  btnChoiseDir = new QPushButton(QStringLiteral("Задать..."));
  cbNewLog = new QCheckBox(QStringLiteral("Создавать новый файл при запуске"));
  edLogFileName = new QLineEdit;
  edLogFileName->setReadOnly(true);
  edLogFileDir = new QLineEdit;
  edLogFileDir->setReadOnly(true);
  gLog->addWidget(cbLog, 0, 0, 1, 2);
  gLog->addWidget(btnChoiseDir, 0, 2, Qt::AlignRight);
  gLog->addWidget(cbNewLog, 1, 0, 1, 3);
  gLog->addWidget(new QLabel(QStringLiteral("Файл:")), 2, 0);
  gLog->addWidget(edLogFileName, 2, 1, 1, 2);
  gLog->addWidget(new QLabel(QStringLiteral("Каталог:")), 3, 0);
  gLog->addWidget(edLogFileDir, 3, 1, 1, 2);
  gLog->setColumnStretch(1, 1);

  btnSetBands = new QPushButton(QStringLiteral("Выбор частотных диапазонов..."));
  btnResetSetup = new QPushButton(QStringLiteral("Установить стандартные настройки"));
  // Enter must not press a button of a modeless window by itself.
  for (QPushButton* b : {btnChoiseDir, btnSetBands, btnResetSetup}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 4, 6, 6);
  grid->setSpacing(4);
  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  right->addWidget(gbApp);
  right->addWidget(gbLog, 1);
  grid->addWidget(gbDevice, 0, 0);
  grid->addLayout(right, 0, 1);
  grid->addWidget(btnSetBands, 1, 0);
  grid->addWidget(btnResetSetup, 1, 1);
  grid->setColumnStretch(0, 53);
  grid->setColumnStretch(1, 47);
  grid->setRowStretch(0, 1);

  // Every change runs its handler, the program's own included; the guard
  // flag decides whether anything is copied back.
  for (QCheckBox* c : {cbPowerApp, cbStartWin, cbStartHide, cbEnaMessages, cbNewLog})
    connect(c, &QCheckBox::toggled, this, [this] { cbStartWinClick(); });
  connect(edLogFileName, &QLineEdit::textChanged, this, [this] { cbStartWinClick(); });
  connect(edLogFileDir, &QLineEdit::textChanged, this, [this] { cbStartWinClick(); });
  connect(edGraphInRow, &QSpinBox::valueChanged, this, [this] { edGraphInRowChange(); });
  connect(cbLog, &QCheckBox::toggled, this, [this] { cbLogClick(); });
  // The |= sets a mark only for a change made while the guard is down, and the mark stays set
  // until UpdateFromSetups or ResetForm clears it.
  connect(edVol, &QSpinBox::valueChanged, this, [this] { volChanged_ |= !FUpdateFromSetup; });
  connect(edDelay1, &QSpinBox::valueChanged, this, [this] { delay1Changed_ |= !FUpdateFromSetup; });
  connect(edDelay2, &QSpinBox::valueChanged, this, [this] { delay2Changed_ |= !FUpdateFromSetup; });
  connect(btnChoiseDir, &QPushButton::clicked, this, [this] { btnChoiseDirClick(); });
  connect(btnResetSetup, &QPushButton::clicked, this, [this] { btnResetSetupClick(); });
  connect(btnSetBands, &QPushButton::clicked, this, [this] { btnSetBandsClick(); });

  // The window sees key presses before the focused control.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

// Its callers shown here, UpdateFromSetups and ResetForm, hold the guard, so the toggles and the
// spinner change it causes copy nothing back.
void TfrmSetup::ShowOptions() {
  cbPowerApp->setChecked(AppSetup.PowerApp);
  edGraphInRow->setValue(AppSetup.GraphInRow);
  cbStartWin->setChecked(AppSetup.StartWin);
  cbStartHide->setChecked(AppSetup.StartHide);
  cbEnaMessages->setChecked(AppSetup.EnaMessages);
}

void TfrmSetup::UpdateFromSetups() {
  FUpdateFromSetup = true;
  const TDevSetupFlags& f = Worker.DevSetupFlags;
  // Sound off takes precedence over alarm; with neither flag set, noise is chosen.
  if (f.F_SNDOFF)
    rbSndOff->setChecked(true);
  else if (f.F_ALARM)
    rbSndAlarm->setChecked(true);
  else
    rbSndNoice->setChecked(true);
  cbPowerDev->setChecked(f.F_RUN_EXT_POW);
  edVol->setValue(Worker.DevSetup.Vol);
  edDelay1->setValue(Worker.DevSetup.TDelay1);
  edDelay2->setValue(Worker.DevSetup.TDelay2);
  // The device values just shown become the baseline; a user change made before this fill is
  // dropped.
  volChanged_ = delay1Changed_ = delay2Changed_ = false;
  ShowOptions();
  cbLog->setChecked(AppSetup.KeepLog);
  cbNewLog->setChecked(AppSetup.NewLog);
  edLogFileName->setText(AppSetup.LogFileName.Text());
  edLogFileDir->setText(ShownLogDir());
  setWindowTitle(SetupCaption(Worker.Firmware));
  // Lowered only at the end, so every handler fired by the setters above saw it set.
  FUpdateFromSetup = false;
}

void TfrmSetup::OnRunEvent() {
  // While hidden nothing is written, whatever the controls hold.
  if (!isVisible()) return;
  TSetupControls c;
  c.Vol = edVol->value();
  c.TDelay1 = edDelay1->value();
  c.TDelay2 = edDelay2->value();
  c.VolChanged = volChanged_;
  c.Delay1Changed = delay1Changed_;
  c.Delay2Changed = delay2Changed_;
  // Noise is sent as both flags false.
  c.SndOff = rbSndOff->isChecked();
  c.SndAlarm = rbSndAlarm->isChecked();
  c.PowerDev = cbPowerDev->isChecked();
  // The result is not looked at: until the device acknowledges, every poll
  // finds the difference and writes again.
  if (auto ds = SetupToWrite(Worker.DevSetup, Worker.PendingDevSetup(), c))
    Worker.WriteDevSetup(*ds);
}

void TfrmSetup::ResetForm() {
  QScopedValueRollback guard(FUpdateFromSetup, true);
  edVol->setValue(0);
  edDelay1->setValue(0);
  edDelay2->setValue(0);
  volChanged_ = delay1Changed_ = delay2Changed_ = false;
  cbPowerDev->setChecked(false);
  // The program options are not the device's: they keep showing what the
  // settings hold, so a later click copies nothing the user did not change.
  edGraphInRow->setMaximum(13);
  ShowOptions();
  setWindowTitle(SetupCaption(0));
}

void TfrmSetup::ChangeSetup() {
  // Under the guard the settings record is left untouched.
  if (FUpdateFromSetup) return;
  AppSetup.StartWin = cbStartWin->isChecked();
  AppSetup.StartHide = cbStartHide->isChecked();
  AppSetup.PowerApp = cbPowerApp->isChecked();
  AppSetup.KeepLog = cbLog->isChecked();
  AppSetup.NewLog = cbNewLog->isChecked();
  AppSetup.EnaMessages = cbEnaMessages->isChecked();
  AppSetup.LogFileName.SetText(edLogFileName->text());
  // The edit may show a default folder the settings cannot hold; the log
  // falls back to it by itself, so it stays out of them.
  if (LogDirFits(edLogFileDir->text())) AppSetup.LogFileDir.SetText(edLogFileDir->text());
}

void TfrmSetup::edGraphInRowChange() {
  if (FUpdateFromSetup) return;
  AppSetup.GraphInRow = edGraphInRow->value();
  // The hook may be unset; then only the setting changes.
  if (RebuildCharts) RebuildCharts();
}

// Runs without the guard. The setters fire their handlers, so the options reach AppSetup through
// ChangeSetup, unchecking cbLog runs cbLogClick, and the spinner moves mark the device values as
// changed. The next OnRunEvent then sends 15, 3 and 3 when the spinners actually moved.
void TfrmSetup::btnResetSetupClick() {
  edVol->setValue(15);
  rbSndNoice->setChecked(true);
  edDelay1->setValue(3);
  edDelay2->setValue(3);
  for (QCheckBox* c :
       {cbPowerApp, cbPowerDev, cbStartWin, cbStartHide, cbLog, cbNewLog, cbEnaMessages})
    c->setChecked(false);
  edLogFileName->clear();
  edLogFileDir->clear();
  // Emptied directly rather than left to the textChanged handlers, whose folder copy depends on
  // LogDirFits.
  AppSetup.LogFileName.SetText(QString());
  AppSetup.LogFileDir.SetText(QString());
}

void TfrmSetup::btnSetBandsClick() {
  // Polling is paused for the whole modal dialog and restarted even when no dialog hook is set.
  Worker.Stop();
  if (ShowBandsDialog) ShowBandsDialog();
  Worker.Start();
  // The band window hands the keys to its owner, the main window: they
  // belong here, where Esc hides this window.
  if (isVisible()) {
    raise();
    activateWindow();
  }
}

QString TfrmSetup::ShownLogDir() const {
  // While the log is on, its own folder is shown, which may be the default that the settings leave
  // empty.
  return AppSetup.KeepLog ? Log_.LogDir() : AppSetup.LogFileDir.Text();
}

QString TfrmSetup::DefaultLogDirForSetup() const {
  const QString dir = Log_.DefaultLogDir();
  return LogDirFits(dir) ? dir : QString();
}

void TfrmSetup::cbLogClick() {
  const bool off = !cbLog->isChecked();
  // Runs before the guard check, so a programmatic fill also sets these: the new-file option and
  // the folder choice can be edited only while logging is off.
  cbNewLog->setEnabled(off);
  btnChoiseDir->setEnabled(off);
  if (FUpdateFromSetup) return;
  ChangeSetup();
  // After ChangeSetup, KeepLog equals the box. An empty name gets a fresh one and an empty folder
  // gets the default, which stays empty when it does not fit the settings.
  if (AppSetup.KeepLog) {
    if (AppSetup.LogFileName.Length() == 0) AppSetup.LogFileName.SetText(Log_.NewLogFileName());
    edLogFileName->setText(AppSetup.LogFileName.Text());
    if (AppSetup.LogFileDir.Length() == 0) AppSetup.LogFileDir.SetText(DefaultLogDirForSetup());
    edLogFileDir->setText(ShownLogDir());
    Log_.Log(QStringLiteral("Активация журнала."));
  } else if (Log_.UseLog()) {
    // KeepLog is raised for the deactivation entry and LogStop, then dropped, so both run with the
    // setting as it was while the log was on.
    AppSetup.KeepLog = true;
    Log_.Log(QStringLiteral("Деактивация журнала."));
    Log_.LogStop();
    AppSetup.KeepLog = false;
  }
}

void TfrmSetup::btnChoiseDirClick() {
  // An empty folder is filled with the default first, and the edit shows it.
  if (AppSetup.LogFileDir.Length() == 0) {
    AppSetup.LogFileDir.SetText(DefaultLogDirForSetup());
    edLogFileDir->setText(AppSetup.LogFileDir.Text());
  }
  FileDialogs::TChooseFile req;
  req.Title = QStringLiteral("Задать каталог и имя файла...");
  req.Filters = {{QStringLiteral("Файлы журнала [*.log]"), QStringLiteral("*.log")},
                 {QStringLiteral("Все файлы"), QStringLiteral("*")}};
  // When the default did not fit, the setting is still empty and the dialog opens at the log's
  // default folder.
  req.Dir = AppSetup.LogFileDir.Length() ? AppSetup.LogFileDir.Text() : Log_.DefaultLogDir();
  req.FileName =
      AppSetup.LogFileName.Length() ? AppSetup.LogFileName.Text() : Log_.NewLogFileName();
  const std::optional<QString> chosen = FileDialogs::ChooseFile(this, req);
  // Cancelling leaves the settings and edits unchanged.
  if (!chosen) return;
  const TLogChoice c = SplitLogChoice(*chosen);
  // A refused choice changes nothing; only the message is shown.
  if (!c.Error.isEmpty()) {
    Messages::Error(this, QStringLiteral("Ошибка"), c.Error);
    return;
  }
  AppSetup.LogFileDir.SetText(c.Dir);
  // Setting the edits fires textChanged, so ChangeSetup copies the same values once more.
  edLogFileDir->setText(c.Dir);
  AppSetup.LogFileName.SetText(c.Name);
  edLogFileName->setText(c.Name);
}

bool TfrmSetup::eventFilter(QObject* Watched, QEvent* Event) {
  // Spinner steps are checked first, so a wheel turn over a spinner is swallowed before anything
  // else sees it.
  if (StepsASpinner(Watched, Event)) return true;
  if (Event->type() == QEvent::MouseButtonRelease)
    for (const auto& [label, box] : wrapLabels_)
      if (Watched == label && box->isEnabled()) {
        box->click();
        return true;
      }
  if (Event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) {
    // Esc from any child hides the window rather than letting a focused control take the key.
    hide();
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

void TfrmSetup::keyPressEvent(QKeyEvent* Event) {
  // Esc reaching the dialog itself only hides it, instead of going to QDialog's reject handling.
  if (Event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QDialog::keyPressEvent(Event);
}
