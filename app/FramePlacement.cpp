#include "app/FramePlacement.h"

#include <utility>

namespace {
QPoint TopLeft(const QMargins& M) { return QPoint(M.left(), M.top()); }
}  // namespace

QRect TFramePlacement::Show(QRect Frame) {
  Frame.setSize(Frame.size().expandedTo(minimum_));
  frame_ = Frame;
  designed_ = false;
  inner_ = Ask(Frame.marginsRemoved(margins_));
  waiting_ = true;
  return inner_;
}

QRect TFramePlacement::ShowDesigned(QPoint Frame, QSize Inner) {
  frame_ = QRect(Frame, Inner.grownBy(margins_));
  designed_ = true;
  inner_ = Ask(QRect(Frame + TopLeft(margins_), Inner));
  waiting_ = true;
  return inner_;
}

QRect TFramePlacement::Wanted(const QMargins& Margins) const {
  if (designed_) return QRect(frame_.topLeft() + TopLeft(Margins), inner_.size());
  return frame_.marginsRemoved(Margins);
}

QRect TFramePlacement::Ask(const QRect& Want) const {
  if (!placesFrame_) return Want;
  return QRect(Want.topLeft() - TopLeft(margins_), Want.size());
}

std::optional<QRect> TFramePlacement::Decorated(const QMargins& Margins, const QRect& Inner) {
  const bool wasWaiting = std::exchange(waiting_, false);
  margins_ = Margins;
  if (!wasWaiting) return std::nullopt;
  const QRect want = Wanted(Margins);
  const bool asAsked = Inner.topLeft() == inner_.topLeft();
  const bool inPlace = Inner.topLeft() == want.topLeft();
  // Resized meanwhile, by the user or by the window manager: that stays.
  if (Inner.size() != inner_.size()) return std::nullopt;
  // Asked for elsewhere and standing where it belongs: the window manager
  // took the position for the frame's. Standing where asked: it did not.
  // Standing elsewhere, the window is asked where it belongs all the same:
  // the place the window system tells then can be a passing one (a
  // window manager's restore animation), and one that keeps windows on the
  // screen or off a panel does so again.
  if (inPlace != asAsked) placesFrame_ = inPlace;
  if (Inner == want) return std::nullopt;
  inner_ = Ask(want);
  return inner_;
}

QRect TFramePlacement::FrameOf(const QRect& Inner) const {
  if (waiting_ && Inner == inner_) return frame_;
  return Inner.marginsAdded(margins_);
}

QSize TFramePlacement::InnerMinimum() const {
  return minimum_.shrunkBy(margins_).expandedTo(QSize(0, 0));
}
