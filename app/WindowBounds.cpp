#include "app/WindowBounds.h"

#include <algorithm>

namespace {
// Larger than any desktop and than a window may be, small enough that no
// sum or product of two values overflows 64 bits.
constexpr int32_t kMaxExtent = (1 << 24) - 1;

int64_t Area(const QRect& R) { return R.isEmpty() ? 0 : int64_t(R.width()) * R.height(); }

// Squared distance from R's centre to the nearest point of S.
int64_t Distance(const QRect& R, const QRect& S) {
  const int64_t cx = int64_t(R.x()) + R.width() / 2, cy = int64_t(R.y()) + R.height() / 2;
  const int64_t dx = cx < S.left() ? S.left() - cx : cx > S.right() ? cx - S.right() : 0;
  const int64_t dy = cy < S.top() ? S.top() - cy : cy > S.bottom() ? cy - S.bottom() : 0;
  return dx * dx + dy * dy;
}
}  // namespace

QRect FitToScreens(int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                   const std::vector<QRect>& Screens, QSize Least) {
  // Bounded before any arithmetic: a damaged file can hold any 32-bit value.
  const QRect r(std::clamp(Left, -kMaxExtent, kMaxExtent), std::clamp(Top, -kMaxExtent, kMaxExtent),
                std::clamp(std::max(Width, Least.width()), 0, kMaxExtent),
                std::clamp(std::max(Height, Least.height()), 0, kMaxExtent));
  const QRect* best = nullptr;
  int64_t bestCover = 0, bestDistance = 0;
  for (const QRect& s : Screens) {
    if (s.isEmpty()) continue;
    if (s.contains(r) || (r.isEmpty() && s.contains(r.topLeft()))) return r;
    const int64_t cover = Area(s.intersected(r)), distance = Distance(r, s);
    if (!best || cover > bestCover || (cover == bestCover && distance < bestDistance)) {
      best = &s;
      bestCover = cover;
      bestDistance = distance;
    }
  }
  if (!best) return r;
  const QRect& s = *best;
  const int w = std::min(r.width(), s.width()), h = std::min(r.height(), s.height());
  return QRect(std::clamp(r.x(), s.left(), s.left() + s.width() - w),
               std::clamp(r.y(), s.top(), s.top() + s.height() - h), w, h);
}
