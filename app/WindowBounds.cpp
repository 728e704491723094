#include "app/WindowBounds.h"

#include <algorithm>

namespace {
// Larger than any desktop and than a window may be, small enough that no
// sum of two values overflows.
constexpr int32_t kMaxExtent = (1 << 24) - 1;
}  // namespace

QRect FitToDesktop(int32_t Left, int32_t Top, int32_t Width, int32_t Height, const QRect& Desktop) {
  // Bounded before any arithmetic: a damaged file can hold any 32-bit value.
  const int32_t x = std::clamp(Left, -kMaxExtent, kMaxExtent);
  const int32_t y = std::clamp(Top, -kMaxExtent, kMaxExtent);
  int32_t w = std::clamp(Width, 0, kMaxExtent);
  int32_t h = std::clamp(Height, 0, kMaxExtent);
  if (Desktop.isEmpty()) return QRect(x, y, w, h);
  w = std::min(w, Desktop.width());
  h = std::min(h, Desktop.height());
  const bool touches = x <= Desktop.right() && x + std::max(w, 1) > Desktop.left() &&
                       y <= Desktop.bottom() && y + std::max(h, 1) > Desktop.top();
  if (!touches) return QRect(Desktop.topLeft(), QSize(w, h));
  return QRect(x, y, w, h);
}
