#pragma once
// The settings window "Настройка": the device's sound, alarm-delay and
// external-power settings (written to the device on the polls while the
// window is shown), the program options kept in the settings record, and
// the event log's switch, folder and file name. Modeless; Esc and the close
// box only hide it.
#include <QDialog>
#include <functional>
#include <utility>
#include <vector>

#include "app/AppSetup.h"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TEventLog;
class TWorker;

class TfrmSetup : public QDialog {
  Q_OBJECT
 public:
  TfrmSetup(TWorker& Worker, TAppSetup& AppSetup, TEventLog& Log, QWidget* Parent = nullptr);
  ~TfrmSetup() override;

  static constexpr int kWidth = 565, kHeight = 315;

  // Set while the program itself fills the controls: the change handlers
  // then copy nothing back.
  bool FUpdateFromSetup = true;

  // Fills the controls from the device records and the settings.
  void UpdateFromSetups();
  // Once per state poll: writes changed device values while shown.
  void OnRunEvent();
  // The no-device state: device values and caption reset; the program
  // options keep showing what the settings hold.
  void ResetForm();
  // Copies the option controls into the settings record.
  void ChangeSetup();

  // Handlers.
  void cbStartWinClick() { ChangeSetup(); }
  void edGraphInRowChange();
  void btnResetSetupClick();
  void btnSetBandsClick();
  void cbLogClick();
  void btnChoiseDirClick();

  // The band selection dialog, shown modally while polling is stopped.
  std::function<void()> ShowBandsDialog;
  // The chart grid follows the charts-per-row setting.
  std::function<void()> RebuildCharts;

  // Controls, for the program's wiring and for tests.
  QSpinBox* edVol = nullptr;
  QRadioButton* rbSndNoice = nullptr;
  QRadioButton* rbSndAlarm = nullptr;
  QRadioButton* rbSndOff = nullptr;
  QSpinBox* edDelay1 = nullptr;
  QSpinBox* edDelay2 = nullptr;
  QCheckBox* cbPowerApp = nullptr;
  QCheckBox* cbPowerDev = nullptr;
  QSpinBox* edGraphInRow = nullptr;
  QCheckBox* cbStartWin = nullptr;
  QCheckBox* cbStartHide = nullptr;
  QCheckBox* cbEnaMessages = nullptr;
  QCheckBox* cbLog = nullptr;
  QCheckBox* cbNewLog = nullptr;
  QLineEdit* edLogFileName = nullptr;
  QLineEdit* edLogFileDir = nullptr;
  QPushButton* btnChoiseDir = nullptr;
  QPushButton* btnSetBands = nullptr;
  QPushButton* btnResetSetup = nullptr;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void BuildControls();
  QSpinBox* MakeSpin(QWidget* Parent, int Max);
  QCheckBox* MakeWrappedCheck(const QString& Text, QBoxLayout* Into);
  void ShowOptions();
  // The default log folder as the settings can hold it, empty when it does
  // not fit them (the log then falls back to it by itself).
  QString DefaultLogDirForSetup() const;
  // What "Каталог:" shows: while the log is on, the folder it writes into
  // (also the default one the settings leave to it), else the settings'.
  QString ShownLogDir() const;

  TWorker& Worker;
  TAppSetup& AppSetup;
  TEventLog& Log_;
  // Each wrapped caption with the check box it toggles.
  std::vector<std::pair<QLabel*, QCheckBox*>> wrapLabels_;
  // The user changed the spinner since the window was last filled.
  bool volChanged_ = false, delay1Changed_ = false, delay2Changed_ = false;
};
