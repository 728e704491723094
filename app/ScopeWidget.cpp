#include "app/ScopeWidget.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRegion>
#include <climits>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kTitleH = 17;  // title strip
constexpr int kAxisW = 26;   // y labels on the right
constexpr int kAxisH = 13;   // x labels below
constexpr int kMargin = 3;
constexpr int kGrab = 5;  // pixels around the cursor line that start a drag
const QColor kAxis(192, 192, 192);

// Nearest integer, halves away from zero, kept far inside int: a point far
// off the plot is clipped anyway.
int RoundPixel(double V) {
  V = std::clamp(V, -1e6, 1e6);
  return V >= 0 ? int(V + 0.5) : -int(0.5 - V);
}
}  // namespace

TScope::TScope(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);  // no tab stop
  setMouseTracking(true);
  QFont f = font();
  f.setPixelSize(13);
  setFont(f);
}

void TScope::SetTitle(const QString& Text) {
  if (Text == title_) return;
  title_ = Text;
  update();
}

void TScope::SetXYData(const int32_t* X, const int32_t* Y, int Count) {
  const int oldCount = count_;
  count_ = std::clamp(Count, 0, kPoints);
  std::copy(X, X + count_, x_.begin());
  std::copy(Y, Y + count_, y_.begin());
  // A hidden chart works out nothing: its next paint draws it whole.
  if (!isVisible()) {
    ptsStale_ = true;
    return;
  }
  if (ptsStale_) {
    update(PlotRect());
    return;
  }
  std::array<QPoint, kPoints> pts;
  MapPoints(pts);
  if (count_ != oldCount) {
    pts_ = pts;
    UpdatePlot();
    return;
  }
  // One rectangle around every segment that moved, where it was and where
  // it is now: the rest of the plot stays as it is. (A region of several
  // rectangles would be clipped span by span, which costs more.)
  int first = 0, last = count_ - 1;
  while (first <= last && pts[first] == pts_[first]) ++first;
  while (last >= first && pts[last] == pts_[last]) --last;
  if (first > last) return;  // the same line: nothing to draw
  // With the segments on both sides of the points that moved.
  first = std::max(0, first - 1);
  last = std::min(count_ - 1, last + 1);
  int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
  for (int i = first; i <= last; ++i)
    for (const QPoint& q : {pts[i], pts_[i]}) {
      left = std::min(left, q.x());
      right = std::max(right, q.x());
      top = std::min(top, q.y());
      bottom = std::max(bottom, q.y());
    }
  pts_ = pts;
  UpdateTrace(QRect(QPoint(left, top), QPoint(right, bottom)));
}

QPoint TScope::MapPoint(int32_t X, int32_t Y) const {
  const QRect p = PlotRect();
  const double xs = double(p.width() - 1) / (kXMax - kXMin);
  const double ys = double(p.height() - 1) / (kYMax - kYMin);
  return TTracePicture::Reachable(
      QPoint(RoundPixel((X - kXMin) * xs), p.height() - 1 - RoundPixel((Y - kYMin) * ys)),
      p.size());
}

void TScope::MapPoints(std::array<QPoint, kPoints>& Out) {
  // In plot pixels. The x values of the axis and the one-byte levels come
  // from tables made for the plot's size.
  const QSize size = PlotRect().size();
  if (tableSize_ != size) {
    tableSize_ = size;
    for (int x = 0; x < int(xPixel_.size()); ++x) xPixel_[x] = MapPoint(int(kXMin) + x, 0).x();
    for (int y = 0; y < int(yPixel_.size()); ++y) yPixel_[y] = MapPoint(0, y).y();
  }
  for (int i = 0; i < count_; ++i) {
    const int32_t x = x_[i] - int32_t(kXMin), y = y_[i];
    if (x >= 0 && x < int32_t(xPixel_.size()) && y >= 0 && y < int32_t(yPixel_.size()))
      Out[i] = QPoint(xPixel_[x], yPixel_[y]);
    else
      Out[i] = MapPoint(x_[i], y_[i]);
  }
}

void TScope::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  ptsStale_ = true;  // the next paint maps the points anew and draws them whole
}

void TScope::UpdatePlot() {
  tracePending_ = QRect(QPoint(0, 0), PlotRect().size());
  update(PlotRect());
}

void TScope::UpdateTrace(const QRect& Part) {
  tracePending_ |= Part;
  update(Part.translated(PlotRect().topLeft()) & PlotRect());
}

void TScope::SetCursorY(double Y) {
  if (std::isnan(Y)) Y = kCursorMin;
  Y = std::clamp(Y, kCursorMin, kCursorMax);
  if (Y == cursorY_) return;
  cursorY_ = Y;
  UpdatePlot();
}

void TScope::SetCursorVisible(bool On) {
  if (On == cursorVisible_) return;
  cursorVisible_ = On;
  if (!On) dragging_ = false;
  UpdatePlot();
}

void TScope::SetBackground(const QColor& C) {
  if (C == background_) return;
  background_ = C;
  // The plot stays black: a blink repaints the frame and title only.
  update(FrameRegion());
}

QRegion TScope::FrameRegion() const { return QRegion(rect()).subtracted(PlotRect()); }

QRect TScope::PlotRect() const {
  return QRect(kMargin, kTitleH, std::max(1, width() - kMargin - kAxisW),
               std::max(1, height() - kTitleH - kAxisH));
}

int TScope::YToPixel(double Y) const {
  QRect p = PlotRect();
  double t = (Y - kYMin) / (kYMax - kYMin);
  return p.bottom() - int(std::lround(t * (p.height() - 1)));
}

double TScope::PixelToY(int Py) const {
  QRect p = PlotRect();
  double t = double(p.bottom() - Py) / std::max(1, p.height() - 1);
  return kYMin + t * (kYMax - kYMin);
}

void TScope::DrawStatic(QPainter& g) {
  g.fillRect(rect(), background_);
  QRect p = PlotRect();
  g.fillRect(p, Qt::black);

  g.setPen(Qt::white);
  g.setFont(font());
  g.drawText(QRect(0, 0, width(), kTitleH), Qt::AlignCenter, title_);

  // Axes: y on the right, x below, tick labels only.
  QFont small = font();
  small.setPixelSize(9);
  g.setFont(small);
  g.setPen(kAxis);
  g.drawLine(p.right() + 1, p.top(), p.right() + 1, p.bottom());
  g.drawLine(p.left(), p.bottom() + 1, p.right() + 1, p.bottom() + 1);
  for (int v = 0; v <= 180; v += 60) {
    int y = YToPixel(v);
    g.drawLine(p.right() + 1, y, p.right() + 4, y);
    g.drawText(QRect(p.right() + 5, y - 6, kAxisW - 5, 12), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(v));
  }
  const double xs = double(p.width() - 1) / (kXMax - kXMin);
  for (int v = -300; v <= 0; v += 100) {
    int x = p.left() + int(std::lround((v - kXMin) * xs));
    g.drawLine(x, p.bottom() + 1, x, p.bottom() + 3);
    int w = 30;
    int left = std::clamp(x - w / 2, 0, width() - w);
    g.drawText(QRect(left, p.bottom() + 2, w, kAxisH - 1), Qt::AlignCenter, QString::number(v));
  }
}

const QPixmap& TScope::StaticPicture() {
  if (static_.Fits(*this)) return static_.Pixmap;
  std::swap(static_, staticOther_);
  if (static_.Fits(*this)) return static_.Pixmap;
  const qreal dpr = devicePixelRatioF();
  static_.Pixmap = QPixmap(size() * dpr);
  static_.Pixmap.setDevicePixelRatio(dpr);
  QPainter sg(&static_.Pixmap);
  DrawStatic(sg);
  static_.Size = size();
  static_.Title = title_;
  static_.Background = background_;
  return static_.Pixmap;
}

void TScope::paintEvent(QPaintEvent* e) {
  const QRect p = PlotRect();
  if (ptsStale_) {
    ptsStale_ = false;
    MapPoints(pts_);
    tracePending_ = QRect(QPoint(0, 0), p.size());
  }
  if (trace_.Size() != p.size()) {
    trace_.Resize(p.size());
    tracePending_ = QRect(QPoint(0, 0), p.size());
  }
  if (!tracePending_.isEmpty()) {
    // Drawn here, not when the data came: a hidden chart draws nothing.
    trace_.Draw(tracePending_, pts_.data(), count_,
                cursorVisible_ ? YToPixel(cursorY_) - p.top() : -1, dragging_);
    tracePending_ = QRect();
  }
  QPainter g(this);
  const QRegion& region = e->region();
  // Rectangle by rectangle: a copy clipped to one rectangle is the raster
  // engine's fast case, one clipped to a region of several is not.
  const bool several = region.rectCount() > 1;
  const QPixmap* picture = nullptr;
  for (const QRect& r : region) {
    if (several) g.setClipRect(r);
    if (!p.contains(r)) {
      if (picture == nullptr) picture = &StaticPicture();
      const qreal dpr = picture->devicePixelRatio();
      g.drawPixmap(QRectF(r), *picture,
                   QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr));
    }
    const QRect inPlot = r & p;
    if (!inPlot.isEmpty())
      g.drawImage(QRectF(inPlot), trace_.Image(), QRectF(inPlot.translated(-p.topLeft())));
  }
}

void TScope::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && cursorVisible_ &&
      std::abs(int(e->position().y()) - YToPixel(cursorY_)) <= kGrab) {
    dragging_ = true;
    UpdatePlot();
    return;
  }
  QWidget::mousePressEvent(e);
}

void TScope::mouseMoveEvent(QMouseEvent* e) {
  bool nearLine = cursorVisible_ && std::abs(int(e->position().y()) - YToPixel(cursorY_)) <= kGrab;
  setCursor(dragging_ || nearLine ? Qt::SizeVerCursor : Qt::ArrowCursor);
  if (!dragging_) return;
  SetCursorY(PixelToY(int(e->position().y())));
  if (OnCursorDragged) OnCursorDragged(*this, cursorY_);
}

void TScope::mouseReleaseEvent(QMouseEvent* e) {
  if (dragging_ && e->button() == Qt::LeftButton) {
    dragging_ = false;
    UpdatePlot();
  }
}

void TScope::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && OnDblClick) OnDblClick(*this);
}

void TScope::enterEvent(QEnterEvent*) {
  if (OnMouseEnter) OnMouseEnter(*this);
}

void TScope::contextMenuEvent(QContextMenuEvent* e) {
  if (OnContextMenu) OnContextMenu(*this, e->globalPos());
}
