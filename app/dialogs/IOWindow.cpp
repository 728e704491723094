#include "app/dialogs/IOWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Messages.h"
#include "app/dialogs/HexTextToBuff.h"
#include "link/CommandQueue.h"
#include "link/DeviceLink.h"
#include "link/MyProcs.h"
#include "platform/GuiThread.h"

namespace {

const QString kError = QStringLiteral("Ошибка");

// The colour keys of the four kinds of line.
const QColor kOutDataColor(255, 0, 255);
const QColor kOutCmdColor(255, 0, 0);
const QColor kInDataColor(0, 128, 128);
const QColor kInCmdColor(0, 128, 0);
// The target box's text while the link is up or down.
const QColor kUpColor(0, 128, 0);
const QColor kDownColor(255, 0, 0);

// A counter changes up to hundreds of times a second; with a fixed size
// its new text repaints the label alone instead of laying the window out.
// Its own background makes it opaque, so the window behind it is not
// painted again with it.
void FixSize(QLabel* L, const QString& Widest, int MinWidth) {
  const int text = L->fontMetrics().horizontalAdvance(Widest) + 2 * L->frameWidth() + 4;
  L->setFixedSize(std::max(MinWidth, text), L->sizeHint().height());
  L->setAutoFillBackground(true);
}

QLabel* Counter(const QString& Text, QWidget* Parent) {
  auto* l = new QLabel(Text, Parent);
  l->setAlignment(Qt::AlignCenter);
  l->setFrameStyle(QFrame::Box | QFrame::Plain);
  FixSize(l, QStringLiteral("000"), 30);
  return l;
}

QLabel* ColourKey(const QColor& C, QWidget* Parent) {
  auto* l = new QLabel(Parent);
  l->setFixedSize(14, 14);
  l->setAutoFillBackground(true);
  QPalette p = l->palette();
  p.setColor(QPalette::Window, C);
  l->setPalette(p);
  return l;
}

QLineEdit* Edit(const QString& Text, const QString& Hint, QWidget* Parent) {
  auto* e = new QLineEdit(Text, Parent);
  e->setToolTip(Hint);
  return e;
}

}  // namespace

TfrmIO::TfrmIO(TDeviceLink& Link, IClock& Clock) : QWidget(nullptr), Link_(Link), mon_(Clock) {
  setWindowTitle(QStringLiteral("Обмен данными"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_DeleteOnClose, false);  // closing only hides it
  QFont f({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  f.setPixelSize(11);
  setFont(f);
  Build();
  resize(kDesignWidth, kDesignHeight);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect area = s->availableGeometry();
    move(area.center() - QPoint(kDesignWidth / 2, kDesignHeight / 2));
  }
  mon_.Pacer.WriteLine = [this](TLineKind Kind, const QString& Text) { WriteLine(Kind, Text); };
  mon_.Pacer.WriteLines = [this](const std::vector<TMonitorLine>& Lines) { WriteLines(Lines); };
  period_.setSingleShot(true);
  period_.setInterval(TMonitorPacer::kPeriodMs);
  connect(&period_, &QTimer::timeout, this, [this] { mon_.Pacer.EndPeriod(); });
  mon_.Pacer.StartPeriod = [this] { period_.start(); };
  mon_.Pacer.ShowCount = [this] { ShowRxBytes(); };
  repaint_.setSingleShot(true);
  repaint_.setInterval(kRepaintMs);
  connect(&repaint_, &QTimer::timeout, this, [this] {
    reLog->setUpdatesEnabled(true);
    ScrollToNewest();
  });
  AttachLink();
}

TfrmIO::~TfrmIO() { DetachLink(); }

void TfrmIO::Build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* upper = new QHBoxLayout;
  upper->setSpacing(0);
  root->addLayout(upper, 1);

  // Left: the counters over the monitor.
  auto* left = new QVBoxLayout;
  left->setSpacing(0);
  upper->addLayout(left, 1);
  auto* strip = new QWidget(this);
  strip->setFixedHeight(31);
  auto* sl = new QHBoxLayout(strip);
  sl->setContentsMargins(6, 4, 6, 4);
  sl->addWidget(new QLabel(QStringLiteral("Принято байт:"), strip));
  stBytes = new QLabel(QStringLiteral("0"), strip);
  FixSize(stBytes, QStringLiteral("0000000000"), 50);
  sl->addWidget(stBytes);
  sl->addWidget(new QLabel(QStringLiteral("Потоков:"), strip));
  stNThread = Counter(QString(), strip);
  sl->addWidget(stNThread);
  sl->addWidget(new QLabel(QStringLiteral("Команд в очереди [0..31]:"), strip));
  stTurn = Counter(QStringLiteral("00"), strip);
  sl->addWidget(stTurn);
  sl->addStretch(1);
  left->addWidget(strip);

  reLog = new QPlainTextEdit(this);
  reLog->setReadOnly(true);
  reLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  reLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reLog->setMaximumBlockCount(kMaxLines);
  reLog->setUndoRedoEnabled(false);
  // Courier New where it is installed, else the system's fixed-pitch font.
  QFont mono({QStringLiteral("Courier New"),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
  mono.setStyleHint(QFont::TypeWriter);
  mono.setFixedPitch(true);
  mono.setPixelSize(11);
  reLog->setFont(mono);
  reLog->viewport()->installEventFilter(this);
  left->addWidget(reLog, 1);

  // Right: connect, switches, pause.
  auto* pnControll = new QWidget(this);
  pnControll->setFixedWidth(176);
  auto* cl = new QVBoxLayout(pnControll);
  cl->setContentsMargins(4, 2, 4, 2);
  cl->setSpacing(2);

  auto* gDev = new QGroupBox(QStringLiteral("Имя устройства"), pnControll);
  auto* dl = new QGridLayout(gDev);
  dl->setContentsMargins(6, 2, 6, 4);
  dl->setVerticalSpacing(3);
  edDevName = Edit(QString(), QStringLiteral("FT_NAME/ COMxx/ IP_ADDR"), gDev);
  btnConnect = new QPushButton(QStringLiteral(">"), gDev);
  btnConnect->setFixedWidth(24);
  cbUSB = new QCheckBox(QStringLiteral("USB"), gDev);
  edBaudRate = Edit(QStringLiteral("115200"), QStringLiteral("BaudRate, Port"), gDev);
  edBaudRate->setAlignment(Qt::AlignCenter);
  dl->addWidget(edDevName, 0, 0, 1, 2);
  dl->addWidget(btnConnect, 0, 2);
  dl->addWidget(cbUSB, 1, 0);
  dl->addWidget(edBaudRate, 1, 1, 1, 2);
  cl->addWidget(gDev);

  auto group = [&](const QString& Title, QCheckBox*& Data, QLabel*& DataKey, const QColor& DataC,
                   QCheckBox*& Cmd, QLabel*& CmdKey, const QColor& CmdC) {
    auto* g = new QGroupBox(Title, pnControll);
    auto* gl = new QGridLayout(g);
    gl->setContentsMargins(6, 2, 6, 4);
    gl->setVerticalSpacing(3);
    Data = new QCheckBox(QStringLiteral("Контроль данных"), g);
    DataKey = ColourKey(DataC, g);
    Cmd = new QCheckBox(QStringLiteral("Контроль команд"), g);
    CmdKey = ColourKey(CmdC, g);
    Cmd->setChecked(true);
    gl->addWidget(Data, 0, 0);
    gl->addWidget(DataKey, 0, 1);
    gl->addWidget(Cmd, 1, 0);
    gl->addWidget(CmdKey, 1, 1);
    cl->addWidget(g);
  };
  group(QStringLiteral("Передача "), cbOutData, stOutData, kOutDataColor, cbOutCmd, stOutCmd,
        kOutCmdColor);
  group(QStringLiteral("Прием "), cbInData, stInData, kInDataColor, cbInCmd, stInCmd, kInCmdColor);
  cbPause = new QCheckBox(QStringLiteral("ПАУЗА"), pnControll);
  cl->addWidget(cbPause);
  cl->addStretch(1);
  upper->addWidget(pnControll);

  // Bottom: the command to send.
  auto* pnCmd = new QWidget(this);
  pnCmd->setFixedHeight(41);
  auto* bl = new QHBoxLayout(pnCmd);
  bl->setContentsMargins(6, 8, 6, 8);
  edNDev = Edit(QStringLiteral("01"), QStringLiteral("NDev (HEX)"), pnCmd);
  edCmd = Edit(QStringLiteral("01"), QStringLiteral("Cmd (HEX)"), pnCmd);
  for (QLineEdit* e : {edNDev, edCmd}) {
    e->setFixedWidth(22);
    e->setAlignment(Qt::AlignCenter);
  }
  edData = Edit(QString(), QStringLiteral("Hex [D0..D63]"), pnCmd);
  btnOut = new QPushButton(QStringLiteral("Отправить"), pnCmd);
  btnOut->setFixedWidth(90);
  bl->addWidget(edNDev);
  bl->addWidget(edCmd);
  bl->addWidget(edData, 1);
  bl->addWidget(btnOut);
  root->addWidget(pnCmd);

  connect(btnConnect, &QPushButton::clicked, this, [this] { btnConnectClick(); });
  connect(btnOut, &QPushButton::clicked, this, [this] { btnOutClick(); });
  // Enter connects in the target box and sends in the command and data
  // boxes; the device number and baud boxes take no Enter.
  connect(edDevName, &QLineEdit::returnPressed, btnConnect, &QPushButton::click);
  connect(edCmd, &QLineEdit::returnPressed, btnOut, &QPushButton::click);
  connect(edData, &QLineEdit::returnPressed, btnOut, &QPushButton::click);
  connect(cbPause, &QCheckBox::toggled, this, [this](bool On) { mon_.Pause = On; });
}

void TfrmIO::AttachLink() {
  TCommandQueue& q = Link_.Queue();
  q.IsVisible = [this] { return visible_.load(std::memory_order_relaxed); };
  q.ShowTurnCount = [this](int N) {
    if (visible_) stTurn->setText(QString::number(N));
  };
  q.ShowNThread = [this](int N) { stNThread->setText(QString::number(N)); };
  // The queue calls these in the GUI thread while the window is shown; the
  // test here keeps a late call from elsewhere away from the widgets.
  auto here = [this] { return visible_ && GuiThread::IsGuiThread(); };
  q.OnOutData = [this, here](const uint8_t* B, int N) {
    if (here() && cbOutData->isChecked()) mon_.AddOutData(B, N);
  };
  q.OnOutCmd = [this, here](const TIOCmd& C) {
    if (here() && cbOutCmd->isChecked()) mon_.AddOutCmd(C);
  };
  q.OnInData = [this, here](const uint8_t* B, int N) {
    if (here() && cbInData->isChecked()) mon_.AddInData(B, N);
  };
  q.OnInCmd = [this, here](const TIOCmd& C) {
    if (here() && cbInCmd->isChecked()) mon_.AddInCmd(C);
  };
  Link_.OnRxChunk = [this, here](const uint8_t*, int N) {
    if (!here()) return;
    mon_.CountRx(N);
    if (mon_.Pacer.CountNow()) ShowRxBytes();
  };
  Link_.OnConnectedChanged = [this](bool Up) { ShowLinkState(Up); };
}

void TfrmIO::DetachLink() {
  TCommandQueue& q = Link_.Queue();
  q.IsVisible = nullptr;
  q.ShowTurnCount = nullptr;
  q.ShowNThread = nullptr;
  q.OnOutData = nullptr;
  q.OnOutCmd = nullptr;
  q.OnInData = nullptr;
  q.OnInCmd = nullptr;
  Link_.OnRxChunk = nullptr;
  Link_.OnConnectedChanged = nullptr;
}

void TfrmIO::setVisible(bool Visible) {
  const bool showing = Visible && !isVisible();
  if (showing) reLogDblClick();
  QWidget::setVisible(Visible);
  visible_ = isVisible();
  if (showing) Link_.Connected();  // the colour and the boxes, up to date
}

bool TfrmIO::eventFilter(QObject* Watched, QEvent* Event) {
  if (reLog != nullptr && Watched == reLog->viewport() &&
      Event->type() == QEvent::MouseButtonDblClick) {
    reLogDblClick();
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

void TfrmIO::reLogDblClick() {
  reLog->clear();
  mon_.Clear();
  period_.stop();
  stBytes->setText(QStringLiteral("0"));
}

QTextCharFormat TfrmIO::LineFormat(TLineKind Kind) const {
  QLabel* key = stOutData;
  switch (Kind) {
    case TLineKind::OutData:
      key = stOutData;
      break;
    case TLineKind::InData:
      key = stInData;
      break;
    case TLineKind::OutCmd:
      key = stOutCmd;
      break;
    case TLineKind::InCmd:
      key = stInCmd;
      break;
  }
  QTextCharFormat f;
  f.setForeground(key->palette().color(QPalette::Window));
  return f;
}

void TfrmIO::HoldRepaint() {
  if (repaint_.isActive()) return;
  reLog->setUpdatesEnabled(false);
  repaint_.start();
}

void TfrmIO::WriteLine(TLineKind Kind, const QString& Text) {
  HoldRepaint();
  QTextCursor c(reLog->document());
  c.movePosition(QTextCursor::End);
  if (!reLog->document()->isEmpty()) c.insertBlock();
  c.insertText(Text, LineFormat(Kind));  // plain text: "<--:" stays as written
  TrimLog();
  ScrollToNewest();
}

void TfrmIO::WriteLines(const std::vector<TMonitorLine>& Lines) {
  HoldRepaint();
  QTextCursor c(reLog->document());
  c.beginEditBlock();
  c.movePosition(QTextCursor::End);
  for (const TMonitorLine& l : Lines) {
    if (!reLog->document()->isEmpty()) c.insertBlock();
    c.insertText(l.Text, LineFormat(l.Kind));
  }
  c.endEditBlock();
  TrimLog();
  ScrollToNewest();
}

void TfrmIO::TrimLog() {
  QTextDocument* doc = reLog->document();
  const int excess = doc->characterCount() - kMaxChars;
  if (excess <= 0) return;
  // Whole lines from the top, up to the one that holds the excess.
  const QTextBlock last = doc->findBlock(excess);
  if (!last.isValid() || !last.next().isValid()) return;  // the newest line stays
  QTextCursor c(doc);
  c.setPosition(last.next().position(), QTextCursor::KeepAnchor);
  c.removeSelectedText();
}

void TfrmIO::ShowRxBytes() { stBytes->setText(QString::number(mon_.RxBytes())); }

void TfrmIO::ScrollToNewest() {
  QScrollBar* sb = reLog->verticalScrollBar();
  sb->setValue(sb->maximum());  // the newest line stays in view
}

void TfrmIO::ShowLinkState(bool Up) {
  QPalette p = edDevName->palette();
  p.setColor(QPalette::Text, Up ? kUpColor : kDownColor);
  edDevName->setPalette(p);
  ShowConnectResult(Up);
}

void TfrmIO::ShowConnectResult(bool Up) {
  // Every Connect (the worker's too) writes what it used into the boxes.
  const uint64_t n = Link_.ConnectCount();
  if (n == shownConnect_) return;
  shownConnect_ = n;
  const std::string target = Link_.STarget();
  const bool usb = Link_.UsbChecked();
  const int baud = Link_.BaudUsed();
  const QString targetText = QString::fromStdString(target);
  const QString baudText = QString::number(baud);
  const bool same = target == shownTarget_ && usb == shownUsb_ && baud == shownBaud_;
  const bool boxesShowIt = edDevName->text() == targetText && cbUSB->isChecked() == usb &&
                           edBaudRate->text() == baudText;
  // Typing is not undone by a failed Connect that repeats what the boxes
  // last showed (the worker retrying its own target); but a link that is
  // up, a connect by hand and the one after a refused one always show
  // their target, so a green box names what the link holds.
  if (same && !Up && !typedConnect_) return;
  shownTarget_ = target;
  shownUsb_ = usb;
  shownBaud_ = baud;
  typedConnect_ = false;
  if (boxesShowIt) return;
  edDevName->setText(targetText);
  cbUSB->setChecked(usb);
  edBaudRate->setText(baudText);
}

void TfrmIO::btnConnectClick() {
  try {
    const int baud = StrToInt(edBaudRate->text().toStdString());
    // Set first: the boxes are written when Connect tells the link state,
    // and a refused target stays owed to the next Connect (the worker's),
    // also one that runs while the error box is open.
    typedConnect_ = true;
    Link_.Connect(edDevName->text().left(255).toStdString(), cbUSB->isChecked(), baud, false);
  } catch (const EConvertError& e) {
    Messages::Error(this, kError, QString::fromStdString(e.what()));
  }
}

void TfrmIO::btnOutClick() {
  const std::vector<uint8_t> data = HexTextToBuff(edData->text());
  if (data.size() > static_cast<size_t>(kMaxManualData)) {
    Messages::Error(this, kError,
                    QStringLiteral("Слишком много байт данных: %1. В одной команде можно "
                                   "отправить не более %2 байт.")
                        .arg(data.size())
                        .arg(kMaxManualData));
    return;
  }
  TIOCmd cmd;
  cmd.Ansf = true;
  cmd.NDev = static_cast<uint8_t>(HexToInt(edNDev->text()) & 0xFF);
  cmd.Cmd = static_cast<uint8_t>(HexToInt(edCmd->text()) & 0xFF);
  cmd.Size = static_cast<int32_t>(data.size());
  cmd.TOut = 500;
  cmd.Block = 0;
  cmd.szWaitData = 0;
  cmd.MaxRepeat = 1;
  std::copy(data.begin(), data.end(), cmd.Data.begin());
  // Typed by hand: whatever valid reply comes is its answer. The result
  // shows in the monitor only.
  Link_.Queue().SendAndWait(cmd, true);
}
