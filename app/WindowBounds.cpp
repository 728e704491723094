#include "app/WindowBounds.h"

#include <algorithm>

QRect FitToDesktop(int32_t Left, int32_t Top, int32_t Width, int32_t Height, const QRect& Desktop) {
  if (Desktop.isEmpty()) return QRect(Left, Top, Width, Height);
  const int32_t w = std::min(Width, Desktop.width());
  const int32_t h = std::min(Height, Desktop.height());
  // In 64 bits: a far-away corner plus the size must not overflow.
  const int64_t right = int64_t(Left) + std::max(w, 1), bottom = int64_t(Top) + std::max(h, 1);
  const bool touches = Left <= Desktop.right() && right > Desktop.left() &&
                       Top <= Desktop.bottom() && bottom > Desktop.top();
  if (!touches) return QRect(Desktop.topLeft(), QSize(w, h));
  return QRect(Left, Top, w, h);
}
