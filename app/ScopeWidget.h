#pragma once
// A lean level chart: black plot, one lime line of up to 300 points on a
// fixed x axis -300..0 and a fixed y axis 0..180 on the right, a title, and
// one horizontal threshold cursor that the mouse can drag. No zooming,
// panning, legend or grid.
#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

#include "app/TracePicture.h"

class TScope : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPoints = 300;
  static constexpr double kXMin = -300, kXMax = 0, kYMin = 0, kYMax = 180;
  // A cursor is a one-byte threshold: it never leaves 0..255.
  static constexpr double kCursorMin = 0, kCursorMax = 255;

  explicit TScope(QWidget* Parent = nullptr);

  void SetTitle(const QString& Text);
  QString Title() const { return title_; }
  // Copies Count (<= 300) points.
  void SetXYData(const int32_t* X, const int32_t* Y, int Count);
  void SetCursorY(double Y);
  double CursorY() const { return cursorY_; }
  void SetCursorVisible(bool On);
  bool CursorVisible() const { return cursorVisible_; }
  void SetBackground(const QColor& C);
  QColor Background() const { return background_; }

  int Tag = 0;
  std::function<void(TScope&)> OnDblClick;
  std::function<void(TScope&)> OnMouseEnter;
  // While the user drags the cursor, with its new (clamped) position.
  std::function<void(TScope&, double)> OnCursorDragged;
  // Right click, in global coordinates.
  std::function<void(TScope&, QPoint)> OnContextMenu;

  // The plot rectangle in widget pixels, and the mapping of values onto it.
  QRect PlotRect() const;
  int YToPixel(double Y) const;
  double PixelToY(int Py) const;
  bool Dragging() const { return dragging_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  QString title_;
  std::array<int32_t, kPoints> x_{};
  std::array<int32_t, kPoints> y_{};
  int count_ = 0;
  double cursorY_ = 0;
  bool cursorVisible_ = false;
  bool dragging_ = false;
  QColor background_ = Qt::black;
  // Title, frame and axes change rarely: drawn once into a pixmap and
  // reused until size, title or background change. An alarmed chart blinks
  // between two backgrounds, so the picture of the other one is kept too.
  struct TStatic {
    QPixmap Pixmap;
    QSize Size;
    QString Title;
    QColor Background;
    bool Fits(const TScope& S) const {
      return !Pixmap.isNull() && Size == S.size() && Title == S.title_ &&
             Background == S.background_;
    }
  };
  void DrawStatic(QPainter& G);
  const QPixmap& StaticPicture();
  // A moved or shown cursor changes the plot alone.
  void UpdatePlot();
  // Part of the plot (plot pixels) changed.
  void UpdateTrace(const QRect& Part);
  // Everything around the plot: what a new background changes.
  QRegion FrameRegion() const;
  // The line's points in plot pixels, for the current data and size.
  void MapPoints(std::array<QPoint, kPoints>& Out);
  QPoint MapPoint(int32_t X, int32_t Y) const;
  // Plot pixels of the x values -300..0 and of the levels 0..255.
  QSize tableSize_;
  std::array<int, 301> xPixel_{};
  std::array<int, 256> yPixel_{};
  TStatic static_, staticOther_;
  std::array<QPoint, kPoints> pts_{};
  TTracePicture trace_;
  QRect tracePending_;  // plot pixels to draw anew before the next paint
  bool ptsStale_ = true;  // pts_ do not follow the data or size yet
};
