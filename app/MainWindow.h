#pragma once
// The main window: the top bar with its links and battery gauge, one chart
// per device channel, the tray icon with its menu, and the program's start
// and end. What the window shows comes from TDisplayLogic; the window only
// mirrors it and turns clicks into calls.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/AppSetup.h"
#include "app/DisplayLogic.h"
#include "app/FramePlacement.h"
#include "app/KeyWord.h"
#include "app/WorkerPort.h"

class QLabel;
class QMenu;
class QAction;
class QSystemTrayIcon;
class QTimer;
class TEventLog;
class TLinkLabel;
class TScope;
class TWorker;

class TfrmVarnosk : public QWidget {
  Q_OBJECT
 public:
  // Subscribes to the worker's events, loads the settings from SetupPath
  // (or takes the defaults) and shows the no-device view. The window is
  // still hidden afterwards.
  TfrmVarnosk(TWorker& Worker, TAppSetup& AppSetup, TEventLog& Log, const QString& SetupPath);
  ~TfrmVarnosk() override;

  // Designed client size.
  static constexpr int kDesignWidth = 795, kDesignHeight = 581;
  static constexpr int kTopBarHeight = 18;

  TDisplayLogic& Logic() { return logic_; }
  TScope* Scope(int Channel) const;  // nullptr when the chart does not exist
  QWidget* TopBar() const { return pnMain_; }
  QSystemTrayIcon* Tray() const { return trIcon_; }
  bool StartDone() const { return !FStartProgram; }
  // Whether the window looks for its frame now (it pauses while maximised,
  // minimised or hidden).
  bool LooksForFrame() const;

  // Whether the desktop shows a system tray; unset: ask Qt. Without one,
  // "Скрыть" minimises instead of hiding, so the window can always come back.
  static std::function<bool()> TrayAvailable;

  // Handlers of the links and menus.
  void lbHideClick();
  void mnuTrayShowClick();
  void mnuTrayExitClick() { close(); }
  // A close that no person watches (a signal: a logout, a service stop): no
  // box waits for a click; a failure is said on stderr and in the event log.
  // A box open now ends unread, also one the close is waiting on when it is
  // called again; a close started so runs once that box's caller has gone on.
  void CloseUnattended();
  bool Closing() const { return closing_; }
  void lbPowerClick() { logic_.RequestPowerToggle(); }
  void lbSetupClick();
  void pnMainDblClick();
  // Runs the start actions now if they are still due (normally the first
  // paint does).
  void StartProgram();
  // The window mirrors the logic's state.
  void SyncView();
  // Rebuilds and lays out the charts (the charts-per-row setting changed).
  void CreateGraphs();

  // Hooks to the windows that come later and to the program.
  std::function<void()> ShowIO;        // the data-exchange window
  std::function<void()> ShowSetup;     // the settings window
  std::function<void()> UpdateSetup;   // fill the settings window from the records
  std::function<void()> WaitForQueue;  // after the exit power-off: until it has gone out
  std::function<void()> OnClosed;      // the program ends

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void changeEvent(QEvent*) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildTopBar();
  void BuildTray();
  void FormResize();
  void SyncCharts();
  void StoreBounds();
  // Puts the frame where the settings say, at their size.
  void PlaceFrame();
  // Until the window manager has framed the window: then the frame goes
  // where it was asked for.
  void FrameWaitTick();
  void DetachWorker();
  void ReportSetupWriteFailure();
  // The box of a device of another version; said on stderr and in the event
  // log when a quit signal ended it unread.
  void ShowVersionMessage(const QString& Text);
  // What a box nobody read (or none shown) said: on stderr, and in the
  // event log if it is on.
  void SayUnread(const QString& Said, const QString& LogLine);
  void ShowBattery();

  TWorker& Worker_;
  TWorkerPort Port_;
  TAppSetup& AppSetup;
  TEventLog& Log_;
  QString SetupPath_;
  TDisplayLogic logic_;
  TKeyWord keys_;
  // The least outer size.
  static constexpr int kMinWidth = 400, kMinHeight = 360;
  TFramePlacement placement_{QSize(kMinWidth, kMinHeight)};
  // Width and Height are still the defaults: the designed inner size.
  bool designedSize_ = false;
  QTimer* frameWait_ = nullptr;
  // Back from maximised, the bounds the window had maximised: the normal
  // ones come after.
  std::optional<QRect> maximised_;
  static constexpr int kFrameWaitMs = 20;
  bool FStartProgram = true;
  bool closing_ = false;
  bool unattended_ = false;
  unsigned shownData_ = ~0u, shownLayout_ = ~0u;

  QWidget* pnMain_ = nullptr;
  TLinkLabel* lbSetup_ = nullptr;
  TLinkLabel* lbAvtocalibr_ = nullptr;
  TLinkLabel* lbHide_ = nullptr;
  TLinkLabel* lbPower_ = nullptr;
  std::array<QLabel*, 4> stBat_{};
  std::vector<TScope*> Sc_;
  QMenu* mnuSetup_ = nullptr;
  QSystemTrayIcon* trIcon_ = nullptr;
  QMenu* mnuTray_ = nullptr;
  QAction* mnuTrayOn_ = nullptr;
};
