#include "app/dialogs/SetupWindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "app/EventLog.h"
#include "app/Messages.h"
#include "app/dialogs/FileDialogs.h"
#include "app/dialogs/SetupValues.h"
#include "worker/DevWorker.h"

namespace {

// Sets a flag for a scope and gives it back its previous value.
class TGuard {
 public:
  explicit TGuard(bool& Flag) : flag_(Flag), was_(Flag) { flag_ = true; }
  ~TGuard() { flag_ = was_; }
  TGuard(const TGuard&) = delete;
  TGuard& operator=(const TGuard&) = delete;

 private:
  bool& flag_;
  bool was_;
};

QLabel* MakeLabel(const QString& Text, QWidget* Parent, int X, int Y, int W = 0) {
  auto* l = new QLabel(Text, Parent);
  l->move(X, Y);
  if (W > 0) l->resize(W, l->sizeHint().height());
  return l;
}

QCheckBox* MakeCheck(const QString& Text, QWidget* Parent, int X, int Y, int W, int H = 18) {
  auto* c = new QCheckBox(Text, Parent);
  c->setGeometry(X, Y, W, H);
  return c;
}

// A two-line check box caption: broken after " / ".
QString TwoLines(const QString& Text) {
  QString t = Text;
  return t.replace(QStringLiteral(" / "), QStringLiteral(" /\n"));
}

}  // namespace

TfrmSetup::TfrmSetup(TWorker& Worker, TAppSetup& AppSetup, TEventLog& Log, QWidget* Parent)
    : QDialog(Parent), Worker(Worker), AppSetup(AppSetup), Log_(Log) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setModal(false);
  setAttribute(Qt::WA_DeleteOnClose, false);
  QFont f({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  f.setPointSize(8);
  setFont(f);
  setFixedSize(kWidth, kHeight);
  setWindowTitle(QStringLiteral("Настройка"));
  BuildControls();
  // FormCreate: the guard stays set until the first fill.
  FUpdateFromSetup = true;
  ResetForm();
  // A file name the log chose by itself (a new file at start) is shown.
  Log_.OnFileNameChanged = [this] {
    TGuard guard(FUpdateFromSetup);
    edLogFileName->setText(this->AppSetup.LogFileName.Text());
  };
}

TfrmSetup::~TfrmSetup() { Log_.OnFileNameChanged = nullptr; }

QSpinBox* TfrmSetup::MakeSpin(QWidget* Parent, int Max) {
  auto* s = new QSpinBox(Parent);
  s->setRange(0, Max);
  s->setAlignment(Qt::AlignCenter);
  QFont f = s->font();
  f.setPointSize(10);
  s->setFont(f);
  // Changed only through the arrows and the arrow keys.
  if (auto* e = s->findChild<QLineEdit*>()) e->setReadOnly(true);
  return s;
}

void TfrmSetup::BuildControls() {
  auto* gbDevice = new QGroupBox(QStringLiteral("Устройство"), this);
  gbDevice->setGeometry(8, 4, 270, 264);

  auto* gbSound = new QGroupBox(QStringLiteral("Звук "), gbDevice);
  gbSound->setGeometry(8, 18, 122, 124);
  MakeLabel(QStringLiteral("Громкость"), gbSound, 10, 18);
  edVol = MakeSpin(gbSound, 31);
  edVol->setObjectName(QStringLiteral("edVol"));
  edVol->setGeometry(10, 34, 70, 24);
  rbSndNoice = new QRadioButton(QStringLiteral("Шум"), gbSound);
  rbSndNoice->setGeometry(10, 62, 105, 18);
  rbSndAlarm = new QRadioButton(QStringLiteral("Сигнал"), gbSound);
  rbSndAlarm->setGeometry(10, 81, 105, 18);
  rbSndOff = new QRadioButton(QStringLiteral("Отключить"), gbSound);
  rbSndOff->setGeometry(10, 100, 105, 18);

  auto* gbDelay = new QGroupBox(QStringLiteral("Задержка тревоги, сек "), gbDevice);
  gbDelay->setGeometry(136, 18, 126, 124);
  MakeLabel(QStringLiteral("Перед включением"), gbDelay, 10, 18, 112);
  edDelay1 = MakeSpin(gbDelay, 60);
  edDelay1->setObjectName(QStringLiteral("edDelay1"));
  edDelay1->setGeometry(10, 34, 70, 24);
  MakeLabel(QStringLiteral("Перед выключением"), gbDelay, 10, 66, 112);
  edDelay2 = MakeSpin(gbDelay, 60);
  edDelay2->setObjectName(QStringLiteral("edDelay2"));
  edDelay2->setGeometry(10, 82, 70, 24);

  cbPowerApp = MakeCheck(
      TwoLines(QStringLiteral(
          "Включать устройство при запуске программы / выключать при выходе из программы")),
      gbDevice, 10, 152, 254, 36);
  cbPowerDev = MakeCheck(
      TwoLines(
          QStringLiteral("Включать устройство при внешнем питании / выключать при его отключении")),
      gbDevice, 10, 200, 254, 36);

  auto* gbApp = new QGroupBox(QStringLiteral("Приложение"), this);
  gbApp->setGeometry(286, 4, 271, 108);
  MakeLabel(QStringLiteral("Количество графиков в ряду"), gbApp, 10, 24);
  edGraphInRow = MakeSpin(gbApp, 16);
  edGraphInRow->setObjectName(QStringLiteral("edGraphInRow"));
  edGraphInRow->setMinimum(1);
  edGraphInRow->setGeometry(191, 19, 70, 24);
  cbStartWin = MakeCheck(QStringLiteral("Запускать с Windows"), gbApp, 10, 48, 250);
  cbStartHide = MakeCheck(QStringLiteral("Запускать скрытым"), gbApp, 10, 67, 250);
  cbEnaMessages = MakeCheck(QStringLiteral("Разрешить уведомления по тревоге"), gbApp, 10, 86, 250);

  auto* gbLog = new QGroupBox(QStringLiteral("Журнал событий"), this);
  gbLog->setGeometry(286, 116, 271, 152);
  cbLog = MakeCheck(QStringLiteral("Вести журнал"), gbLog, 10, 20, 160);
  cbNewLog = MakeCheck(QStringLiteral("Создавать новый файл при запуске"), gbLog, 10, 42, 250);
  MakeLabel(QStringLiteral("Файл:"), gbLog, 10, 72);
  edLogFileName = new QLineEdit(gbLog);
  edLogFileName->setGeometry(62, 68, 199, 22);
  edLogFileName->setReadOnly(true);
  MakeLabel(QStringLiteral("Каталог:"), gbLog, 10, 100);
  edLogFileDir = new QLineEdit(gbLog);
  edLogFileDir->setGeometry(62, 96, 199, 22);
  edLogFileDir->setReadOnly(true);
  btnChoiseDir = new QPushButton(QStringLiteral("Задать..."), gbLog);
  btnChoiseDir->setGeometry(181, 122, 80, 24);

  btnSetBands = new QPushButton(QStringLiteral("Выбор частотных диапазонов..."), this);
  btnSetBands->setGeometry(8, 278, 270, 28);
  btnResetSetup = new QPushButton(QStringLiteral("Установить стандартные настройки"), this);
  btnResetSetup->setGeometry(286, 278, 271, 28);
  // Enter must not press a button of a modeless window by itself.
  for (QPushButton* b : {btnChoiseDir, btnSetBands, btnResetSetup}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  // Every change runs its handler, the program's own included; the guard
  // flag decides whether anything is copied back.
  for (QCheckBox* c : {cbPowerApp, cbStartWin, cbStartHide, cbEnaMessages, cbNewLog})
    connect(c, &QCheckBox::toggled, this, [this] { cbStartWinClick(); });
  connect(edLogFileName, &QLineEdit::textChanged, this, [this] { cbStartWinClick(); });
  connect(edLogFileDir, &QLineEdit::textChanged, this, [this] { cbStartWinClick(); });
  connect(edGraphInRow, &QSpinBox::valueChanged, this, [this] { edGraphInRowChange(); });
  connect(cbLog, &QCheckBox::toggled, this, [this] { cbLogClick(); });
  connect(edVol, &QSpinBox::valueChanged, this, [this] { volChanged_ |= !FUpdateFromSetup; });
  connect(edDelay1, &QSpinBox::valueChanged, this, [this] { delay1Changed_ |= !FUpdateFromSetup; });
  connect(edDelay2, &QSpinBox::valueChanged, this, [this] { delay2Changed_ |= !FUpdateFromSetup; });
  connect(btnChoiseDir, &QPushButton::clicked, this, [this] { btnChoiseDirClick(); });
  connect(btnResetSetup, &QPushButton::clicked, this, [this] { btnResetSetupClick(); });
  connect(btnSetBands, &QPushButton::clicked, this, [this] { btnSetBandsClick(); });

  // The window sees key presses before the focused control.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

void TfrmSetup::SetSpin(QSpinBox* Spin, int Value) { Spin->setValue(Value); }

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
  if (f.F_SNDOFF)
    rbSndOff->setChecked(true);
  else if (f.F_ALARM)
    rbSndAlarm->setChecked(true);
  else
    rbSndNoice->setChecked(true);
  cbPowerDev->setChecked(f.F_RUN_EXT_POW);
  SetSpin(edVol, Worker.DevSetup.Vol);
  SetSpin(edDelay1, Worker.DevSetup.TDelay1);
  SetSpin(edDelay2, Worker.DevSetup.TDelay2);
  volChanged_ = delay1Changed_ = delay2Changed_ = false;
  ShowOptions();
  cbLog->setChecked(AppSetup.KeepLog);
  cbNewLog->setChecked(AppSetup.NewLog);
  edLogFileName->setText(AppSetup.LogFileName.Text());
  edLogFileDir->setText(AppSetup.LogFileDir.Text());
  setWindowTitle(SetupCaption(Worker.Firmware));
  FUpdateFromSetup = false;
}

void TfrmSetup::OnRunEvent() {
  if (!isVisible()) return;
  TSetupControls c;
  c.Vol = edVol->value();
  c.TDelay1 = edDelay1->value();
  c.TDelay2 = edDelay2->value();
  c.VolChanged = volChanged_;
  c.Delay1Changed = delay1Changed_;
  c.Delay2Changed = delay2Changed_;
  c.SndOff = rbSndOff->isChecked();
  c.SndAlarm = rbSndAlarm->isChecked();
  c.PowerDev = cbPowerDev->isChecked();
  // The result is not looked at: until the device acknowledges, every poll
  // finds the difference and writes again.
  if (auto ds = SetupToWrite(Worker.DevSetup, Worker.PendingDevSetup(), c))
    Worker.WriteDevSetup(*ds);
}

void TfrmSetup::ResetForm() {
  TGuard guard(FUpdateFromSetup);
  SetSpin(edVol, 0);
  SetSpin(edDelay1, 0);
  SetSpin(edDelay2, 0);
  volChanged_ = delay1Changed_ = delay2Changed_ = false;
  cbPowerDev->setChecked(false);
  // The program options are not the device's: they keep showing what the
  // settings hold, so a later click copies nothing the user did not change.
  edGraphInRow->setMaximum(13);
  ShowOptions();
  setWindowTitle(SetupCaption(0));
}

void TfrmSetup::ChangeSetup() {
  if (FUpdateFromSetup) return;
  AppSetup.StartWin = cbStartWin->isChecked();
  AppSetup.StartHide = cbStartHide->isChecked();
  AppSetup.PowerApp = cbPowerApp->isChecked();
  AppSetup.KeepLog = cbLog->isChecked();
  AppSetup.NewLog = cbNewLog->isChecked();
  AppSetup.EnaMessages = cbEnaMessages->isChecked();
  AppSetup.LogFileName.SetText(edLogFileName->text());
  AppSetup.LogFileDir.SetText(edLogFileDir->text());
}

void TfrmSetup::edGraphInRowChange() {
  if (FUpdateFromSetup) return;
  AppSetup.GraphInRow = edGraphInRow->value();
  if (RebuildCharts) RebuildCharts();
}

void TfrmSetup::btnResetSetupClick() {
  SetSpin(edVol, 15);
  rbSndNoice->setChecked(true);
  SetSpin(edDelay1, 3);
  SetSpin(edDelay2, 3);
  for (QCheckBox* c :
       {cbPowerApp, cbPowerDev, cbStartWin, cbStartHide, cbLog, cbNewLog, cbEnaMessages})
    c->setChecked(false);
  edLogFileName->clear();
  edLogFileDir->clear();
  AppSetup.LogFileName.SetText(QString());
  AppSetup.LogFileDir.SetText(QString());
}

void TfrmSetup::btnSetBandsClick() {
  Worker.Stop();
  if (ShowBandsDialog) ShowBandsDialog();
  Worker.Start();
}

QString TfrmSetup::DefaultLogDirForSetup() const {
  const QString dir = Log_.DefaultLogDir();
  return LogDirFits(dir) ? dir : QString();
}

void TfrmSetup::cbLogClick() {
  const bool off = !cbLog->isChecked();
  cbNewLog->setEnabled(off);
  btnChoiseDir->setEnabled(off);
  if (FUpdateFromSetup) return;
  ChangeSetup();
  if (AppSetup.KeepLog) {
    if (AppSetup.LogFileName.Length() == 0) AppSetup.LogFileName.SetText(Log_.NewLogFileName());
    edLogFileName->setText(AppSetup.LogFileName.Text());
    if (AppSetup.LogFileDir.Length() == 0) AppSetup.LogFileDir.SetText(DefaultLogDirForSetup());
    edLogFileDir->setText(AppSetup.LogFileDir.Text());
    Log_.Log(QStringLiteral("Активация журнала."));
  } else if (Log_.UseLog()) {
    AppSetup.KeepLog = true;
    Log_.Log(QStringLiteral("Деактивация журнала."));
    Log_.LogStop();
    AppSetup.KeepLog = false;
  }
}

void TfrmSetup::btnChoiseDirClick() {
  if (AppSetup.LogFileDir.Length() == 0) {
    AppSetup.LogFileDir.SetText(DefaultLogDirForSetup());
    edLogFileDir->setText(AppSetup.LogFileDir.Text());
  }
  FileDialogs::TChooseFile req;
  req.Title = QStringLiteral("Задать каталог и имя файла...");
  req.Filters = {QStringLiteral("Файлы журнала [*.log] (*.log)"), QStringLiteral("Все файлы (*)")};
  req.Dir = AppSetup.LogFileDir.Length() ? AppSetup.LogFileDir.Text() : Log_.DefaultLogDir();
  req.FileName =
      AppSetup.LogFileName.Length() ? AppSetup.LogFileName.Text() : Log_.NewLogFileName();
  const std::optional<QString> chosen = FileDialogs::ChooseFile(this, req);
  if (!chosen) return;
  const TLogChoice c = SplitLogChoice(*chosen);
  if (!c.Error.isEmpty()) {
    Messages::Error(this, QStringLiteral("Ошибка"), c.Error);
    return;
  }
  AppSetup.LogFileDir.SetText(c.Dir);
  edLogFileDir->setText(c.Dir);
  AppSetup.LogFileName.SetText(c.Name);
  edLogFileName->setText(c.Name);
}

bool TfrmSetup::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) {
    hide();
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

void TfrmSetup::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QDialog::keyPressEvent(Event);
}
