/*
 * Builds the calibration dialog and moves calibration values between its edits and the worker's
 * device record. Each show started by the program reloads the threshold, corrector and mode
 * controls from the worker. The compute button turns one raw battery reading and a voltage into
 * the four threshold edits. OK parses the edits into a record through BuildHardInfo, writes it
 * with the worker's blocking write, and on success stores it back as the worker's record and
 * closes. The writing_ and closeWhenWritten_ flags tie the write to reject, so a close asked for
 * during a write is held until the write returns.
 */
#include "app/dialogs/CalibrWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "app/Messages.h"
#include "app/dialogs/Calibration.h"
#include "app/dialogs/ServiceWorker.h"
#include "link/DeviceLink.h"
#include "link/MyProcs.h"

namespace {

const QString kError = QStringLiteral("Ошибка");

// Gives every numeric edit in the window the same fixed 64-pixel width.
QLineEdit* Edit(const QString& Text, QWidget* Parent) {
  auto* e = new QLineEdit(Text, Parent);
  e->setFixedWidth(64);
  return e;
}

// An edit under its label.
QVBoxLayout* Labelled(const QString& Label, QLineEdit* Edit) {
  auto* v = new QVBoxLayout;
  v->setSpacing(2);
  v->addWidget(new QLabel(Label));
  v->addWidget(Edit);
  return v;
}

}  // namespace

TfrmCalibr::TfrmCalibr(IServiceWorker& Worker, QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      W(Worker) {
  setWindowTitle(QStringLiteral("Калибровка"));
  // A window does not inherit its owner's font; the program's windows share it.
  if (Parent) setFont(Parent->font());
  // The size is fixed by kWidth and kHeight, so the whole layout must fit in 418 by 342 pixels.
  setFixedSize(kWidth, kHeight);

  auto* gbAdditional = new QGroupBox(QStringLiteral("Дополнительно... "), this);
  cbSkatMode = new QCheckBox(QStringLiteral("Шкатулка"));
  cbSkatSoundFirst = new QCheckBox(QStringLiteral("Шкатулка - шум при включении"));
  cbSuperMode = new QCheckBox(QStringLiteral("Сверхбдительный режим"));
  cbVolButtons = new QCheckBox(QStringLiteral("Кнопки громкости"));
  auto* modes = new QGridLayout;
  modes->addWidget(cbSkatMode, 0, 0);
  modes->addWidget(cbSkatSoundFirst, 1, 0);
  modes->addWidget(cbSuperMode, 0, 1);
  modes->addWidget(cbVolButtons, 1, 1);
  modes->setColumnStretch(0, 1);
  modes->setColumnStretch(1, 0);
  modes->setHorizontalSpacing(4);

  auto* gbBat = new QGroupBox(QStringLiteral("Калибровка батареи"));
  cbAvto = new QCheckBox(QStringLiteral("Автообновление"));
  edVBat = Edit(QStringLiteral("0"), gbBat);
  edU = Edit(QStringLiteral("4.2"), gbBat);
  btnCalcBat = new QPushButton(QStringLiteral("Вычислить"));
  edVEmpty = Edit(QStringLiteral("0"), gbBat);
  edVWarning = Edit(QStringLiteral("0"), gbBat);
  edVRecharge = Edit(QStringLiteral("0"), gbBat);
  edVFull = Edit(QStringLiteral("0"), gbBat);
  auto* measure = new QHBoxLayout;
  measure->addWidget(cbAvto, 0, Qt::AlignBottom);
  measure->addLayout(Labelled(QStringLiteral("VBat"), edVBat));
  measure->addLayout(Labelled(QStringLiteral("U, Вольт"), edU));
  measure->addWidget(btnCalcBat, 0, Qt::AlignBottom);
  auto* points = new QHBoxLayout;
  points->addLayout(Labelled(QStringLiteral("vEMPTY"), edVEmpty));
  points->addLayout(Labelled(QStringLiteral("vWARNING"), edVWarning));
  points->addLayout(Labelled(QStringLiteral("vRECHARGE"), edVRecharge));
  points->addLayout(Labelled(QStringLiteral("vFULL"), edVFull));
  auto* bat = new QVBoxLayout(gbBat);
  bat->addLayout(measure);
  bat->addLayout(points);

  auto* gbCor = new QGroupBox(QStringLiteral("Корректор уровней"));
  edVCorPulse = Edit(QStringLiteral("0"), gbCor);
  edVCorAvg = Edit(QStringLiteral("0"), gbCor);
  edVFrqCor = Edit(QStringLiteral("0"), gbCor);
  edVCorPulse->setToolTip(QStringLiteral("Добавляется к измеренному импульсному значению"));
  edVCorAvg->setToolTip(QStringLiteral("Вычитается из измеренного среднего значения"));
  edVFrqCor->setToolTip(QStringLiteral("Корректировка частоты, МГц (добавляется к заданной)"));
  auto* cor = new QHBoxLayout(gbCor);
  cor->addLayout(Labelled(QStringLiteral("vCorPulse"), edVCorPulse));
  cor->addLayout(Labelled(QStringLiteral("vCorAvg"), edVCorAvg));
  cor->addLayout(Labelled(QStringLiteral("vFRQ_CORR"), edVFrqCor));
  cor->addStretch();

  auto* add = new QVBoxLayout(gbAdditional);
  add->setContentsMargins(6, 6, 6, 6);
  add->addLayout(modes);
  add->addWidget(gbBat);
  add->addWidget(gbCor);

  btnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"));
  btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                              QStringLiteral("Закрыть"));
  btnOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(6, 6, 6, 6);
  main->addWidget(gbAdditional);
  main->addLayout(buttons);

  // toggled also fires when the box is changed from code. FormShow never touches cbAvto, so
  // polling is started or stopped here only by the user.
  connect(cbAvto, &QCheckBox::toggled, this, [this](bool On) { cbAvtoClick(On); });
  connect(btnCalcBat, &QPushButton::clicked, this, [this] { btnCalcBatClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TfrmCalibr::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Spontaneous shows come from the window system, such as a restore after minimizing. Skipping
  // them keeps values that were typed but not yet saved.
  if (!Event->spontaneous()) FormShow();
}

void TfrmCalibr::FormShow() {
  // The measurement part (VBat, U, Автообновление) keeps what it held.
  const THardInfo& h = W.HardInfo();
  edVEmpty->setText(QString::number(h.vEMPTY));
  edVWarning->setText(QString::number(h.vWARNING));
  edVRecharge->setText(QString::number(h.vRECHARGE));
  edVFull->setText(QString::number(h.vFULL));
  edVCorPulse->setText(QString::number(h.vCorPulse));
  edVCorAvg->setText(QString::number(h.vCorAvg));
  edVFrqCor->setText(QString::number(h.vFRQ_CORR));
  const TModeFlags& m = W.ModeFlags();
  cbSkatMode->setChecked(m.F_SKAT_MODE);
  cbSkatSoundFirst->setChecked(m.F_SKAT_SOUND_FIRST);
  cbSuperMode->setChecked(m.F_SUPERMODE);
  cbVolButtons->setChecked(m.F_VOL_BTN);
}

void TfrmCalibr::cbAvtoClick(bool Checked) {
  // Polling started here outlives the window.
  if (Checked)
    W.Start();
  else
    W.Stop();
}

void TfrmCalibr::btnCalcBatClick() {
  int32_t r = 0;
  try {
    // StrToInt throws EConvertError on text that is not an integer. Its message is shown as is,
    // and the threshold edits keep their values.
    r = StrToInt(edVBat->text().toStdString());
  } catch (const EConvertError& e) {
    Messages::Error(this, kError, QString::fromStdString(e.what()));
    return;
  }
  TBatPoints p;
  // An empty or non-numeric U reaches CalcBatPoints as zero and is reported as ZeroVoltage. For
  // VBat 1000 and U 4.2 the scale is about 238.1 per volt, which gives 786, 833, 952 and 998.
  // Values like these exceed 255, and OK will refuse them.
  switch (CalcBatPoints(r, StrToFloatSafe(edU->text()), p)) {
    case TBatCalc::Ok:
      break;
    case TBatCalc::ZeroVoltage:
      Messages::Error(this, kError,
                      QStringLiteral("Введите напряжение батареи U, отличное от нуля."));
      return;
    case TBatCalc::OutOfRange:
      Messages::Error(this, kError,
                      QStringLiteral("Напряжение U слишком мало: пороги не вычисляются."));
      return;
  }
  edVEmpty->setText(QString::number(p.vEMPTY));
  edVWarning->setText(QString::number(p.vWARNING));
  edVRecharge->setText(QString::number(p.vRECHARGE));
  edVFull->setText(QString::number(p.vFULL));
}

// The title bar's close button stays active. The reject it triggers is the one that
// closeWhenWritten_ catches.
void TfrmCalibr::SetButtonsEnabled(bool On) {
  btnOK->setEnabled(On);
  btnCancel->setEnabled(On);
  btnCalcBat->setEnabled(On);
}

void TfrmCalibr::btnOKClick() {
  // Stops a second OK that arrives through the event loop, which keeps running during the write.
  if (writing_) return;
  TCalibrEdits e;
  e.vEMPTY = edVEmpty->text();
  e.vWARNING = edVWarning->text();
  e.vRECHARGE = edVRecharge->text();
  e.vFULL = edVFull->text();
  e.vCorPulse = edVCorPulse->text();
  e.vCorAvg = edVCorAvg->text();
  e.vFRQ_CORR = edVFrqCor->text();
  e.Mode = {cbSkatMode->isChecked(), cbSkatSoundFirst->isChecked(), cbSuperMode->isChecked(),
            cbVolButtons->isChecked()};
  THardInfo rec;
  QString error;
  // The record starts from the worker's current one, so fields the dialog does not edit keep their
  // values. A parse or range error stops here, and nothing is written.
  if (!BuildHardInfo(W.HardInfo(), e, rec, error)) {
    Messages::Error(this, kError, error);
    return;
  }
  // The write keeps the event loop running: no second write may start
  // inside it, and a close waits for its end.
  writing_ = true;
  // Cleared for each write, so a close requested during an earlier write does not carry over.
  closeWhenWritten_ = false;
  SetButtonsEnabled(false);
  const bool ok = W.WriteHardInfo(rec);
  writing_ = false;
  SetButtonsEnabled(true);
  if (ok) {
    // Storing the written record lets the next FormShow display these values without reading the
    // device.
    W.HardInfo() = rec;
    accept();
    return;
  }
  Messages::Error(this, kError, QStringLiteral("Не удалось записать калибровочные данные"));
  // A close requested while the failed write ran takes effect only now, after the error box. On
  // success, accept has already closed the window.
  if (closeWhenWritten_) QDialog::reject();
}

void TfrmCalibr::reject() {
  // Escape, the close button and Закрыть all end up here. During a write they only record the
  // request.
  if (writing_) {
    closeWhenWritten_ = true;
    return;
  }
  QDialog::reject();
}
