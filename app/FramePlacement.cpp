#include "app/FramePlacement.h"

#include <utility>

namespace {
QPoint TopLeft(const QMargins& M) { return QPoint(M.left(), M.top()); }
}  // namespace

QPoint TFramePlacement::Show(QPoint Frame) {
  frame_ = Frame;
  inner_ = placesFrame_ ? Frame : Frame + TopLeft(margins_);
  waiting_ = true;
  return inner_;
}

std::optional<QPoint> TFramePlacement::Decorated(const QMargins& Margins, QPoint Inner) {
  const bool wasWaiting = std::exchange(waiting_, false);
  margins_ = Margins;
  if (!wasWaiting) return std::nullopt;
  const QPoint want = frame_ + TopLeft(margins_);
  if (Inner == want) {
    // Where it belongs. Asked for elsewhere, the window manager took the
    // position for the frame's: from now on it is asked for so.
    if (Inner != inner_) placesFrame_ = true;
    return std::nullopt;
  }
  // Moved meanwhile by the user: that stays.
  if (Inner != inner_) return std::nullopt;
  placesFrame_ = false;
  inner_ = want;
  return want;
}

QPoint TFramePlacement::FrameOf(QPoint Inner) const {
  if (waiting_ && Inner == inner_) return frame_;
  return Inner - TopLeft(margins_);
}
