#pragma once
// Where the main window's frame stands and how large it is. The settings
// keep the frame's rectangle, title bar included, while the window system
// places and sizes the inner area and tells the frame's margins only once
// the window manager has decorated the window. So a showing asks for the
// frame's rectangle less the margins known so far (none before the first
// decoration), and once the margins are known, a window that is not what
// was asked for is corrected, once. A window resized meanwhile (by the user
// or the window manager) stays so; one only moved is asked back to where it
// belongs, at its size. A window manager that takes the asked position for the
// frame's is noticed and then asked so. A window shown maximised or
// minimised waits for its frame until it is first shown normal: that is
// when its normal frame can be seen.
#include <QMargins>
#include <QRect>
#include <QSize>
#include <optional>

class TFramePlacement {
 public:
  // MinimumFrame: the least outer size; a showing asks for no less.
  explicit TFramePlacement(QSize MinimumFrame = {}) : minimum_(MinimumFrame) {}

  // A showing with the frame's rectangle Frame: the inner area to ask for.
  QRect Show(QRect Frame);
  // A showing in the designed size: the inner area is Inner large, the
  // frame, as large as it turns out, stands at Frame.
  QRect ShowDesigned(QPoint Frame, QSize Inner);
  // The window is decorated with frame margins Margins and its inner area
  // is Inner. Returns the geometry to ask for when the window is not what
  // the showing asked for (the margins were not known then, or have
  // changed), else nothing.
  std::optional<QRect> Decorated(const QMargins& Margins, const QRect& Inner);
  // No frame came (no window manager): the inner area is the window.
  void Undecorated() { waiting_ = false; }
  // The window system tells the frame's margins before the showing could
  // look at them (the window is hidden or closed first): what is kept of a
  // window moved meanwhile has its real frame, and the next showing asks
  // for the right inner area at once.
  void KnowMargins(const QMargins& Margins) { margins_ = Margins; }
  // Whether a showing still waits for its frame.
  bool Waiting() const { return waiting_; }
  // The inner area the showing asked for.
  QRect Asked() const { return inner_; }
  // The frame's rectangle to keep for an inner area Inner. While the
  // showing waits for its frame and the window is as it was shown, that is
  // the rectangle it was shown with: what is kept comes back unchanged.
  QRect FrameOf(const QRect& Inner) const;
  // The least inner size: the least outer size less the margins known.
  QSize InnerMinimum() const;

 private:
  // The inner area the last showing wants, with frame margins Margins.
  QRect Wanted(const QMargins& Margins) const;
  // Asks for the inner area Want (where the window is asked to be).
  QRect Ask(const QRect& Want) const;

  QSize minimum_;
  QMargins margins_;
  QRect frame_, inner_;  // asked for by the last showing
  // The last showing is in the designed size: inner_'s size is the one
  // wanted whatever the margins turn out to be.
  bool designed_ = false;
  bool waiting_ = false;
  // The window manager puts the frame, not the inner area, where the
  // window asks to be.
  bool placesFrame_ = false;
};
