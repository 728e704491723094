#include "app/TracePicture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kLime = 0xFF00FF00u;
constexpr uint32_t kCursor = 0xFFFF4040u;
constexpr int kDashOn = 4, kDashPeriod = 6;
}  // namespace

void TTracePicture::Resize(QSize Size) {
  if (Size == image_.size()) return;
  image_ = QImage(Size, QImage::Format_RGB32);
  image_.fill(kBlack);
}

// Bresenham from A to B, both ends included; only the pixels inside the
// clip are set, but the pixels chosen never depend on it.
inline void TTracePicture::TCanvas::Line(QPoint A, QPoint B) {
  const int ax = A.x(), ay = A.y(), bx = B.x(), by = B.y();
  const int x0 = ax < bx ? ax : bx, x1 = ax < bx ? bx : ax;
  const int y0 = ay < by ? ay : by, y1 = ay < by ? by : ay;
  if (x1 < Left || x0 > Right || y1 < Top || y0 > Bottom) return;
  const int dx = x1 - x0, sx = ax < bx ? 1 : -1;
  const int dy = y0 - y1, sy = ay < by ? 1 : -1;
  int err = dx + dy;
  int x = ax, y = ay;
  // Mostly the whole segment lies inside: no test per pixel then.
  const bool inside = x0 >= Left && x1 <= Right && y0 >= Top && y1 <= Bottom;
  for (;;) {
    if (inside || (x >= Left && x <= Right && y >= Top && y <= Bottom)) Row(y)[x] = kLime;
    if (x == bx && y == by) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void TTracePicture::Draw(QRect Clip, const QPoint* Points, int Count, int CursorRow, bool Solid) {
  Clip &= image_.rect();
  if (Clip.isEmpty()) return;
  TCanvas c{image_.bits(), image_.bytesPerLine(), Clip.left(), Clip.top(), Clip.right(),
            Clip.bottom()};
  // Black: one row filled, the others copied from it.
  const size_t rowBytes = size_t(Clip.width()) * sizeof(uint32_t);
  uint32_t* first = c.Row(c.Top) + c.Left;
  std::fill(first, first + Clip.width(), kBlack);
  for (int y = c.Top + 1; y <= c.Bottom; ++y) std::memcpy(c.Row(y) + c.Left, first, rowBytes);
  const QSize size = image_.size();
  QPoint from = Count > 0 ? Reachable(Points[0], size) : QPoint();
  for (int i = 1; i < Count; ++i) {
    const QPoint to = Reachable(Points[i], size);
    c.Line(from, to);
    from = to;
  }
  if (CursorRow >= c.Top && CursorRow <= c.Bottom) {
    uint32_t* row = c.Row(CursorRow);
    for (int x = c.Left, phase = c.Left % kDashPeriod; x <= c.Right; ++x) {
      if (Solid || phase < kDashOn) row[x] = kCursor;
      if (++phase == kDashPeriod) phase = 0;
    }
  }
}

