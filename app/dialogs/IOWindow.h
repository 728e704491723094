#pragma once
// The data-exchange window: the traffic monitor with its switches and
// counters, a connect to a typed target, and one typed command sent and
// waited for. The link works whether or not the window is shown; while it
// is shown the queue reaches the window's labels and the monitor through
// the hooks set here, in the GUI thread only.
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <vector>

#include "app/dialogs/TrafficMonitor.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextCharFormat;
class TDeviceLink;

class TfrmIO : public QWidget {
  Q_OBJECT
 public:
  // Takes over the link's window hooks; Clock gives the monitor's tick.
  explicit TfrmIO(TDeviceLink& Link, IClock& Clock = TSteadyClock::Instance());
  // Gives the hooks back; the link's queue thread must be stopped or idle.
  ~TfrmIO() override;

  static constexpr int kDesignWidth = 642, kDesignHeight = 309;
  // The monitor keeps the newest lines only, and no more characters than
  // this (byte lines of whole chunks are long).
  static constexpr int kMaxLines = 5000;
  static constexpr int kMaxChars = 1000000;
  // What one manual command can carry: the frame's size byte.
  static constexpr int kMaxManualData = 255;

  void setVisible(bool Visible) override;

  // Handlers.
  void btnConnectClick();
  void btnOutClick();
  void reLogDblClick();  // also on every showing

  TTrafficMonitor& Monitor() { return mon_; }

  // Controls, for the tests.
  QLabel* stBytes = nullptr;
  QLabel* stNThread = nullptr;
  QLabel* stTurn = nullptr;
  QPlainTextEdit* reLog = nullptr;
  QLineEdit* edDevName = nullptr;
  QPushButton* btnConnect = nullptr;
  QCheckBox* cbUSB = nullptr;
  QLineEdit* edBaudRate = nullptr;
  QCheckBox* cbOutData = nullptr;
  QCheckBox* cbOutCmd = nullptr;
  QLabel* stOutData = nullptr;
  QLabel* stOutCmd = nullptr;
  QCheckBox* cbInData = nullptr;
  QCheckBox* cbInCmd = nullptr;
  QLabel* stInData = nullptr;
  QLabel* stInCmd = nullptr;
  QCheckBox* cbPause = nullptr;
  QLineEdit* edNDev = nullptr;
  QLineEdit* edCmd = nullptr;
  QLineEdit* edData = nullptr;
  QPushButton* btnOut = nullptr;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Build();
  void AttachLink();
  void DetachLink();
  // Appends one monitor line in the colour of its kind's key.
  void WriteLine(TLineKind Kind, const QString& Text);
  // Appends held lines in one edit, the widget not repainting meanwhile.
  void WriteLines(const std::vector<TMonitorLine>& Lines);
  QTextCharFormat LineFormat(TLineKind Kind) const;
  // Drops the oldest lines beyond kMaxChars.
  void TrimLog();
  void ScrollToNewest();
  void ShowRxBytes();
  // Link state: the target box's colour, and the boxes of a new Connect.
  void ShowLinkState(bool Up);
  void ShowConnectResult(bool Up);

  TDeviceLink& Link_;
  TTrafficMonitor mon_;
  QTimer period_;  // ends the monitor pacer's periods
  // The monitor's text changes at once; its repaint waits this long, so
  // that the lines of one exchange (and the scroll) cost one repaint.
  static constexpr int kRepaintMs = 100;
  QTimer repaint_;
  void HoldRepaint();
  // Read by the queue thread too: whether the hooks should run.
  std::atomic<bool> visible_{false};
  // What the boxes last showed of a Connect, and which Connect that was.
  uint64_t shownConnect_ = 0;
  std::string shownTarget_;
  bool shownUsb_ = false;
  int shownBaud_ = 0;
  // The boxes hold what was typed for a connect by hand: the next Connect
  // (that one, or the worker's when that one was refused) writes over it.
  bool typedConnect_ = false;
};
