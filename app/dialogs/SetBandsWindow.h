#pragma once
// The band selection window "Выбор частотных диапазонов": which bands the
// device measures, in which order and under which names the program shows
// them, and which LED group signals each. OK stores names and order in the
// settings and sends the device the new configuration. A hidden sequence
// typed on OK opens the calibration window and shows the two service
// buttons that write and read the band list file.
#include <QDialog>
#include <QString>
#include <functional>

#include "app/AppSetup.h"
#include "app/dialogs/BandRows.h"

class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
class IServiceWorker;
class TfrmCalibr;

class TfrmSetBands : public QDialog {
  Q_OBJECT
 public:
  TfrmSetBands(IServiceWorker& Worker, TAppSetup& Setup, TfrmCalibr& Calibr,
               QWidget* Parent = nullptr);
  ~TfrmSetBands() override;

  static constexpr int kWidth = 281, kHeight = 348;
  // 28 capital Q typed on the OK button.
  static const QString kServiceKeys;

  // Shows the window modally; QDialog::Accepted once the configuration was
  // queued.
  int Execute() { return exec(); }
  // Called on every state poll, also while hidden: feeds the calibration
  // window's battery reading while its automatic update is on.
  void OnRunEvent();

  // Where Wr and Rd keep the band list file; beside the settings file
  // unless set otherwise.
  std::function<QString()> BandsFilePath;

  const TBand& Band() const { return Band_; }
  // The selected row, -1 when none.
  int SelectedRow() const;

  void btnUpClick();
  void btnDownClick();
  void btnNextLedClick();
  void btnOKClick();
  void btnWrClick();
  void btnRdClick();

  QTableWidget* lvBands;
  QToolButton *btnUp, *btnDown, *btnNextLed;
  QPushButton *btnWr, *btnRd, *btnOK, *btnCancel;

 protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FormShow();
  void ShowBands(int Row);
  // Algorithm of OK; in commit-only mode nothing is sent. True when the
  // configuration was queued (or, commit-only, when a band is on).
  bool Commit(bool CommitOnly);
  void lvBandsItemChanged(QTableWidgetItem* Item);
  void lvBandsFocusChanged(QWidget* Old, QWidget* Now);
  void SetListEditable(bool On);
  void btnOKKeyPress(const QString& Text);
  bool SkatMode();

  IServiceWorker& W;
  TAppSetup& AppSetup;
  TfrmCalibr& Calibr;
  TBand Band_;
  QString SKeys;
};
