#include "app/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "app/Autostart.h"
#include "app/EventLog.h"
#include "app/FileReplace.h"
#include "app/LinkLabel.h"
#include "app/Messages.h"
#include "app/ScopeWidget.h"
#include "app/SetupFile.h"
#include "app/WindowBounds.h"
#include "worker/DevWorker.h"

namespace {

const QString kAttention = QStringLiteral("Внимание!");

QIcon MakeTrayIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(Qt::black);
  g.setPen(QPen(QColor(0, 255, 255), 2));
  g.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
  QPainterPath wave;
  wave.moveTo(5, 22);
  wave.lineTo(10, 14);
  wave.lineTo(14, 19);
  wave.lineTo(19, 7);
  wave.lineTo(23, 17);
  wave.lineTo(27, 12);
  g.setBrush(Qt::NoBrush);
  g.setPen(QPen(QColor(0, 255, 0), 2.5));
  g.drawPath(wave);
  return QIcon(pm);
}

}  // namespace

std::function<bool()> TfrmVarnosk::TrayAvailable;

TfrmVarnosk::TfrmVarnosk(TWorker& Worker, TAppSetup& AppSetup, TEventLog& Log,
                         const QString& SetupPath)
    : Worker_(Worker),
      Port_(Worker),
      AppSetup(AppSetup),
      Log_(Log),
      SetupPath_(SetupPath),
      logic_(Port_, AppSetup) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  QFont f({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  f.setPointSize(8);
  setFont(f);
  setMinimumSize(placement_.InnerMinimum());
  resize(kDesignWidth, kDesignHeight);
  setFocusPolicy(Qt::StrongFocus);

  BuildTopBar();
  BuildTray();
  frameWait_ = new QTimer(this);
  frameWait_->setInterval(kFrameWaitMs);
  connect(frameWait_, &QTimer::timeout, this, [this] { FrameWaitTick(); });

  // The worker's events.
  Worker_.OnError = [this] { logic_.WorkerError(); };
  Worker_.OnRun = [this] { return logic_.WorkerRun(); };
  Worker_.OnNewSetup = [this] { return logic_.WorkerNewSetup(); };
  Worker_.OnNewLevels = [this] { return logic_.WorkerNewLevels(); };
  Worker_.OnVersionMessage = [this](const std::string& Text) {
    ShowVersionMessage(QString::fromStdString(Text));
  };

  logic_.Log = [this](const QString& S) { Log_.Log(S); };
  logic_.ShowBalloon = [this](const QString& S) {
    trIcon_->showMessage(kAttention, S, QSystemTrayIcon::Warning);
  };
  logic_.AskCalibrateAll = [this] {
    return Messages::AskYesNo(this, kAttention, QStringLiteral("Калибровать все каналы?"));
  };
  logic_.SetupUpdateFromSetups = [this] {
    if (UpdateSetup) UpdateSetup();
  };
  logic_.OnChanged = [this] { SyncView(); };
  // A log line that cannot be written must not stop the per-poll handling:
  // no modal box, one notice per failure.
  Log_.OnWriteFailed = [this](const QString& Path, const QString& Reason) {
    std::fprintf(stderr, "varnosk: event log not written: %s: %s\n", qPrintable(Path),
                 qPrintable(Reason));
    trIcon_->showMessage(kAttention,
                         QStringLiteral("Не удалось записать журнал событий:\r\n") + Path,
                         QSystemTrayIcon::Warning);
  };

  setWindowTitle(TDisplayLogic::DeviceTitle());

  // Settings: the default captions come from the worker's band table.
  std::array<QString, kSetupBands> captions;
  for (int b = 0; b < kSetupBands; ++b)
    captions[b] = QString::fromStdString(Worker_.GetBandCaption_(b));
  TAppSetup defaults = DefaultAppSetup(captions, kDesignWidth, kDesignHeight);
  // What a save killed before its rename left in the settings folder.
  RemoveStaleTempFiles(QFileInfo(SetupPath_).absolutePath());
  const TSetupLoad load = LoadAppSetup(SetupPath_, defaults, AppSetup);
  if (load == TSetupLoad::ReadError && !Messages::Error(nullptr, kAttention, SetupReadErrorText()))
    SayUnread(QStringLiteral("settings not read: ") + SetupPath_,
              QStringLiteral("Не удалось прочитать настройки программы: ") + SetupPath_);
  // The default size is the window's in its designed size, which takes the
  // frame once there is one.
  designedSize_ = load != TSetupLoad::Loaded;

  logic_.ResetView();
  FStartProgram = true;
  logic_.F_START = true;
}

TfrmVarnosk::~TfrmVarnosk() {
  // The worker outlives the window: its events must not reach it any more.
  DetachWorker();
  Log_.OnWriteFailed = nullptr;
}

void TfrmVarnosk::DetachWorker() {
  Worker_.OnError = nullptr;
  Worker_.OnRun = nullptr;
  Worker_.OnNewSetup = nullptr;
  Worker_.OnNewLevels = nullptr;
  Worker_.OnVersionMessage = nullptr;
}

void TfrmVarnosk::BuildTopBar() {
  pnMain_ = new QWidget(this);
  pnMain_->setObjectName("pnMain");
  pnMain_->setGeometry(0, 0, kDesignWidth, kTopBarHeight);
  pnMain_->installEventFilter(this);

  lbSetup_ = new TLinkLabel(QStringLiteral("Настройка"), pnMain_);
  lbSetup_->setObjectName("lbSetup");
  lbSetup_->setGeometry(12, -1, 80, 16);
  lbSetup_->OnClick = [this] { lbSetupClick(); };

  lbAvtocalibr_ = new TLinkLabel(QStringLiteral("Авто"), pnMain_);
  lbAvtocalibr_->setObjectName("lbAvtocalibr");
  lbAvtocalibr_->setGeometry(164, -1, 53, 16);
  lbAvtocalibr_->setToolTip(QStringLiteral("Интеллектуальная автокалибровка"));
  lbAvtocalibr_->OnClick = [this] { logic_.SetAllLevels(); };

  lbHide_ = new TLinkLabel(QStringLiteral("Скрыть"), pnMain_);
  lbHide_->setObjectName("lbHide");
  lbHide_->setGeometry(441, -1, 81, 16);
  lbHide_->OnClick = [this] { lbHideClick(); };

  lbPower_ = new TLinkLabel(QStringLiteral("Включить"), pnMain_);
  lbPower_->setObjectName("lbPower");
  lbPower_->setGeometry(528, -1, 103, 16);
  lbPower_->OnClick = [this] { lbPowerClick(); };

  const int xs[4] = {110, 120, 130, 141};
  for (int k = 0; k < 4; ++k) {
    stBat_[k] = new QLabel(pnMain_);
    stBat_[k]->setObjectName(QStringLiteral("stBat%1").arg(k));
    stBat_[k]->setAutoFillBackground(true);
    stBat_[k]->setFrameStyle(QFrame::Box | QFrame::Plain);
    stBat_[k]->setLineWidth(1);
    if (k < 3)
      stBat_[k]->setGeometry(xs[k], 3, 10, 14);
    else
      stBat_[k]->setGeometry(xs[k], 5, 6, 10);
  }

  mnuSetup_ = new QMenu(this);
  QAction* one = mnuSetup_->addAction(QStringLiteral("Автокалибровка графика"));
  connect(one, &QAction::triggered, this, [this] { logic_.SetActiveLevel(); });
  mnuSetup_->addSeparator();
  QAction* all = mnuSetup_->addAction(QStringLiteral("Интеллектуальная автокалибровка"));
  connect(all, &QAction::triggered, this, [this] { logic_.SetAllLevels(); });
}

void TfrmVarnosk::BuildTray() {
  trIcon_ = new QSystemTrayIcon(MakeTrayIcon(), this);
  trIcon_->setToolTip(TDisplayLogic::DeviceTitle());
  mnuTray_ = new QMenu(this);
  QAction* show = mnuTray_->addAction(QStringLiteral("Показать"));
  QFont bold = show->font();
  bold.setBold(true);
  show->setFont(bold);  // the default item
  connect(show, &QAction::triggered, this, [this] { mnuTrayShowClick(); });
  mnuTray_->addSeparator();
  mnuTrayOn_ = mnuTray_->addAction(QStringLiteral("Включить"));
  mnuTrayOn_->setObjectName("mnuTrayOn");
  connect(mnuTrayOn_, &QAction::triggered, this, [this] { lbPowerClick(); });
  mnuTray_->addSeparator();
  QAction* setup = mnuTray_->addAction(QStringLiteral("Настройка"));
  connect(setup, &QAction::triggered, this, [this] { lbSetupClick(); });
  mnuTray_->addSeparator();
  QAction* exitItem = mnuTray_->addAction(QStringLiteral("Выход"));
  connect(exitItem, &QAction::triggered, this, [this] { mnuTrayExitClick(); });
  trIcon_->setContextMenu(mnuTray_);
  setWindowIcon(trIcon_->icon());
  connect(trIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // Many trays report only single clicks.
    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) mnuTrayShowClick();
  });
  trIcon_->show();
}

TScope* TfrmVarnosk::Scope(int Channel) const {
  if (Channel < 0 || Channel >= int(Sc_.size())) return nullptr;
  return Sc_[Channel];
}

void TfrmVarnosk::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  // The start actions belong to the first paint, but run outside it.
  if (FStartProgram) QTimer::singleShot(0, this, [this] { StartProgram(); });
}

void TfrmVarnosk::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (e->spontaneous()) return;
  PlaceFrame();
  switch (AppSetup.WindowState) {
    case 2:
      setWindowState(Qt::WindowMaximized);
      break;
    case 1:
      setWindowState(Qt::WindowMinimized);
      break;
    default:
      setWindowState(Qt::WindowNoState);
  }
  // A window shown minimised may never paint: start anyway.
  if (FStartProgram) QTimer::singleShot(1000, this, [this] { StartProgram(); });
}

void TfrmVarnosk::PlaceFrame() {
  // Top, Left, Width and Height are the frame's rectangle. Put on a screen,
  // it is also what the next hide or close keeps.
  std::vector<QRect> screens;
  for (QScreen* sc : QGuiApplication::screens()) screens.push_back(sc->availableGeometry());
  const QRect r = FitToScreens(AppSetup.Left, AppSetup.Top, AppSetup.Width, AppSetup.Height,
                               screens, QSize(kMinWidth, kMinHeight));
  const QSize design(kDesignWidth, kDesignHeight);
  const QRect inner = designedSize_ && r.size() == design
                          ? placement_.ShowDesigned(r.topLeft(), design)
                          : placement_.Show(r);
  setGeometry(inner);
  // Also when the geometry is unchanged (a first start at the origin): the
  // position is the program's, not one the window manager picks.
  if (QWindow* h = windowHandle()) h->setGeometry(inner);
  maximised_.reset();
  frameWait_->start();
}

namespace {
const Qt::WindowStates kNotNormal =
    Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

// Margins a window manager has put around the window. While it is still
// taking the window, the frame can be smaller than the window.
bool Framed(const QMargins& M) {
  return !M.isNull() && M.left() >= 0 && M.top() >= 0 && M.right() >= 0 && M.bottom() >= 0;
}
}  // namespace

void TfrmVarnosk::FrameWaitTick() {
  QWindow* h = windowHandle();
  if (!h || !isVisible() || (windowState() & kNotNormal)) {
    // Maximised or minimised: the normal frame is seen once the window is
    // shown normal (changeEvent goes on waiting then); hidden: at the next
    // showing. Until then what is kept is what the showing asked for.
    frameWait_->stop();
    return;
  }
  // A window manager maps the window once it has framed and placed it.
  // Until then, the margins and the position the window system tells are
  // those of a frame still being built (a frame already as large as it
  // will be, with the window still in its corner).
  if (!h->isExposed()) return;
  // Back from maximised: the window manager gives back the normal bounds
  // (those asked for) after the window is normal again, the size last.
  if (maximised_ && size() == maximised_->size() && geometry() != placement_.Asked()) return;
  frameWait_->stop();
  designedSize_ = false;
  maximised_.reset();
  const QMargins m = h->frameMargins();
  if (!Framed(m)) {
    // Shown without a frame: no window manager framed it.
    placement_.Undecorated();
    return;
  }
  const std::optional<QRect> to = placement_.Decorated(m, geometry());
  // The least size is the frame's: the inner area's is smaller by the
  // margins, and must be so before a correction makes it so.
  setMinimumSize(placement_.InnerMinimum());
  if (to) setGeometry(*to);
}

void TfrmVarnosk::StartProgram() {
  if (!FStartProgram || closing_) return;
  Worker_.Start();
  FStartProgram = false;
  if (UpdateSetup) UpdateSetup();
  Log_.LogStartProgramm();
  if (AppSetup.StartHide) lbHideClick();
}

bool TfrmVarnosk::LooksForFrame() const { return frameWait_->isActive(); }

void TfrmVarnosk::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange) return;
  // A showing maximised or minimised goes on waiting for its frame once
  // the window is normal. Back from maximised, the window is normal before
  // the window manager has given back its normal bounds and frame.
  if (placement_.Waiting() && isVisible() && !(windowState() & kNotNormal)) {
    const Qt::WindowStates was = static_cast<QWindowStateChangeEvent*>(e)->oldState();
    maximised_.reset();
    if (was & (Qt::WindowMaximized | Qt::WindowFullScreen)) maximised_ = geometry();
    frameWait_->start();
  }
}

void TfrmVarnosk::StoreBounds() {
  // A frame the wait has not looked at yet: a window moved meanwhile is
  // kept with it, and the next showing knows it. (Not mapped yet, the window
  // may still be getting its frame: the margins told are not yet those.)
  QWindow* h = windowHandle();
  if (h && isVisible() && !(windowState() & kNotNormal) && h->isExposed() &&
      Framed(h->frameMargins()))
    placement_.KnowMargins(h->frameMargins());
  // The normal bounds, also while minimised or maximised: those are what
  // the window returns to.
  QRect r = normalGeometry();
  if (!r.isValid()) r = geometry();
  const QRect frame = placement_.FrameOf(r);
  AppSetup.Top = frame.y();
  AppSetup.Left = frame.x();
  AppSetup.Width = frame.width();
  AppSetup.Height = frame.height();
  Qt::WindowStates s = windowState();
  AppSetup.WindowState = (s & Qt::WindowMaximized) ? 2 : (s & Qt::WindowMinimized) ? 1 : 0;
}

void TfrmVarnosk::lbHideClick() {
  StoreBounds();
  if (TrayAvailable ? TrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable())
    hide();
  else
    setWindowState(windowState() | Qt::WindowMinimized);  // the task bar brings it back
}

void TfrmVarnosk::mnuTrayShowClick() {
  if (closing_) return;
  setVisible(true);
  show();
  // Also out of the task bar: a minimised window cannot take the focus.
  if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
  setFocus();
}

void TfrmVarnosk::lbSetupClick() {
  if (ShowSetup) ShowSetup();
}

void TfrmVarnosk::pnMainDblClick() {
  if (ShowIO) ShowIO();
}

void TfrmVarnosk::CloseUnattended() {
  unattended_ = true;
  const bool boxEnded = Messages::CloseOpenBoxes();
  if (closing_) return;  // it goes on from the box it waited on
  if (!boxEnded) {
    close();
    return;
  }
  // After the box's caller has gone on (and said what the box said), not
  // inside it: the close detaches the worker whose event may have shown it.
  QTimer::singleShot(0, this, [this] { close(); });
}

void TfrmVarnosk::ShowVersionMessage(const QString& Text) {
  if (Messages::Error(this, kAttention, Text)) return;
  // One line: its line breaks become blanks.
  const QString line = Text.simplified();
  SayUnread(line, line);
}

void TfrmVarnosk::SayUnread(const QString& Said, const QString& LogLine) {
  // A box a quit signal ended: nobody read it.
  std::fprintf(stderr, "varnosk: %s\n", qPrintable(Said));
  Log_.Log(LogLine);
}

void TfrmVarnosk::closeEvent(QCloseEvent* e) {
  if (closing_) {
    e->accept();
    return;
  }
  closing_ = true;
  // The program ends: polling off for good, also when the close comes
  // between two polls, so that no answer still on its way (nor the one to
  // the power-off below) starts another request.
  Worker_.EndPolling();
  // Those answers arrive while the close waits for the queue: the window,
  // whose exit line is written, no longer acts on them.
  DetachWorker();
  Log_.LogExitProgramm();
  if (logic_.ShouldPowerOffAtExit()) {
    Worker_.PowerOnOff(false);
    // The power-off must leave before the transports close.
    if (WaitForQueue) WaitForQueue();
  }
  ApplyAutostart(AppSetup.StartWin, QCoreApplication::applicationFilePath());
  StoreBounds();
  if (!SaveAppSetup(SetupPath_, AppSetup)) ReportSetupWriteFailure();
  trIcon_->hide();
  e->accept();
  if (OnClosed) OnClosed();
}

void TfrmVarnosk::ReportSetupWriteFailure() {
  if (!unattended_) Messages::Error(this, kAttention, SetupWriteErrorText());
  // Nobody reads a box at a signal's close, nor one a signal ended unread.
  if (!unattended_) return;
  SayUnread(QStringLiteral("settings not written: ") + SetupPath_,
            QStringLiteral("Не удалось записать настройки программы: ") + SetupPath_);
}

void TfrmVarnosk::keyPressEvent(QKeyEvent* e) {
  for (QChar c : e->text())
    if (keys_.Feed(c)) pnMainDblClick();
  QWidget::keyPressEvent(e);
}

bool TfrmVarnosk::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == pnMain_ && Event->type() == QEvent::MouseButtonDblClick) {
    // Only the bar's own surface and the left button: a double click that a
    // link lets through is not the bar's, and the battery gauge owns its
    // whole rectangle, the seams between its cells and around its tip
    // included.
    const auto* me = static_cast<QMouseEvent*>(Event);
    const QPoint at = me->position().toPoint();
    QRect gauge;
    for (const QLabel* cell : stBat_) gauge |= cell->geometry();
    if (me->button() == Qt::LeftButton && !pnMain_->childAt(at) && !gauge.contains(at))
      pnMainDblClick();
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

void TfrmVarnosk::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FormResize();
}

void TfrmVarnosk::FormResize() {
  pnMain_->setGeometry(0, 0, width(), kTopBarHeight);
  int w = pnMain_->width();
  lbPower_->move(w - lbPower_->width(), lbPower_->y());
  lbHide_->move(w - lbHide_->width() - lbPower_->width(), lbHide_->y());
  std::vector<QRect> rects = logic_.ChartRects(width(), height() - kTopBarHeight, kTopBarHeight);
  for (int i = 0; i < int(Sc_.size()); ++i) {
    if (i < int(rects.size()) && !rects[i].isEmpty()) {
      Sc_[i]->setGeometry(rects[i]);
      Sc_[i]->show();
    } else {
      Sc_[i]->hide();
    }
  }
}

void TfrmVarnosk::SyncCharts() {
  int n = logic_.ChartCount();
  while (int(Sc_.size()) > n) {
    TScope* s = Sc_.back();
    Sc_.pop_back();
    s->hide();
    s->deleteLater();  // may be the sender of the event being handled
  }
  while (int(Sc_.size()) < n) {
    int i = int(Sc_.size());
    TScope* s = new TScope(this);
    s->setObjectName(QStringLiteral("Sc%1").arg(i));
    s->Tag = i;
    s->OnDblClick = [this](TScope& sc) { logic_.ScDblClick(sc.Tag); };
    s->OnMouseEnter = [this](TScope& sc) { logic_.ScMouseEnter(sc.Tag); };
    s->OnCursorDragged = [this](TScope& sc, double y) { logic_.CursorDragged(sc.Tag, y); };
    s->OnContextMenu = [this](TScope& sc, QPoint at) {
      logic_.ScMouseEnter(sc.Tag);
      if (logic_.MenuAutoPopup) mnuSetup_->popup(at);
    };
    Sc_.push_back(s);
  }
  bool data = shownData_ != logic_.DataVersion;
  for (int i = 0; i < n; ++i) {
    const TChartState& c = logic_.Charts[i];
    TScope* s = Sc_[i];
    s->SetTitle(c.Title);
    if (!s->Dragging()) s->SetCursorY(c.CursorY);
    s->SetCursorVisible(c.CursorVisible);
    s->SetBackground(c.Gray ? QColor(128, 128, 128) : QColor(Qt::black));
    if (data) s->SetXYData(logic_.Hx.data(), logic_.Hs[i].data(), TScope::kPoints);
  }
  shownData_ = logic_.DataVersion;
  if (shownLayout_ != logic_.LayoutVersion) {
    shownLayout_ = logic_.LayoutVersion;
    FormResize();
  }
}

void TfrmVarnosk::ShowBattery() {
  for (int k = 0; k < 4; ++k) {
    QColor c = logic_.BatLit[k] ? QColor(0, 255, 0) : QColor(192, 192, 192);
    QPalette p = stBat_[k]->palette();
    if (p.color(QPalette::Window) != c) {
      p.setColor(QPalette::Window, c);
      p.setColor(QPalette::WindowText, QColor(128, 128, 128));
      stBat_[k]->setPalette(p);
    }
    if (stBat_[k]->toolTip() != logic_.BatHint) stBat_[k]->setToolTip(logic_.BatHint);
  }
}

void TfrmVarnosk::CreateGraphs() {
  logic_.CreateGraphs();
  SyncView();
}

void TfrmVarnosk::SyncView() {
  if (windowTitle() != logic_.Caption) setWindowTitle(logic_.Caption);
  if (lbPower_->text() != logic_.PowerCaption) lbPower_->setText(logic_.PowerCaption);
  lbPower_->setVisible(logic_.PowerVisible);
  mnuTrayOn_->setText(logic_.PowerCaption);
  mnuTrayOn_->setVisible(logic_.PowerVisible);
  lbAvtocalibr_->setVisible(logic_.AvtoVisible);
  ShowBattery();
  SyncCharts();
}
