#pragma once
// The calibration window "Калибровка": battery thresholds from one
// measurement, level correctors, frequency correction and mode bits, written
// to the device with the blocking calibration write. Reached only through
// the band window's service sequence; shown modally above it.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class IServiceWorker;

class TfrmCalibr : public QDialog {
  Q_OBJECT
 public:
  TfrmCalibr(IServiceWorker& Worker, QWidget* Parent = nullptr);

  static constexpr int kWidth = 418, kHeight = 342;

  // Shows the window modally; QDialog::Accepted after a successful write.
  int Execute() { return exec(); }
  // A calibration write is waiting for the device.
  bool Writing() const { return writing_; }

  void btnCalcBatClick();
  void btnOKClick();
  void btnCancelClick() { reject(); }
  // While a write runs, closing waits for it to end.
  void reject() override;

  QCheckBox *cbSkatMode, *cbSkatSoundFirst, *cbSuperMode, *cbVolButtons, *cbAvto;
  QLineEdit *edVBat, *edU, *edVEmpty, *edVWarning, *edVRecharge, *edVFull;
  QLineEdit *edVCorPulse, *edVCorAvg, *edVFrqCor;
  QPushButton *btnCalcBat, *btnOK, *btnCancel;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void FormShow();
  void cbAvtoClick(bool Checked);
  void SetButtonsEnabled(bool On);

  IServiceWorker& W;
  bool writing_ = false;
  bool closeWhenWritten_ = false;
};
