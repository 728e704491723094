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
    for (int x = c.Left; x <= c.Right; ++x)
      if (Solid || x % kDashPeriod < kDashOn) row[x] = kCursor;
  }
}

// Bresenham from A to B, both ends included; only the pixels inside the
// clip are set, but the pixels chosen never depend on it.
void TTracePicture::TCanvas::Line(QPoint A, QPoint B) {
  const int ax = A.x(), ay = A.y(), bx = B.x(), by = B.y();
  if (std::max(ax, bx) < Left || std::min(ax, bx) > Right || std::max(ay, by) < Top ||
      std::min(ay, by) > Bottom)
    return;
  const int dx = std::abs(bx - ax), sx = ax < bx ? 1 : -1;
  const int dy = -std::abs(by - ay), sy = ay < by ? 1 : -1;
  int err = dx + dy;
  int x = ax, y = ay;
  // Mostly the whole segment lies inside: no test per pixel then.
  const bool inside = std::min(ax, bx) >= Left && std::max(ax, bx) <= Right &&
                      std::min(ay, by) >= Top && std::max(ay, by) <= Bottom;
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
