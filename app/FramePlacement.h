#pragma once
// Where the main window's frame stands. The settings keep the position of
// the frame, title bar included, while the window system places the inner
// area and tells the frame's size only once the window manager has
// decorated the window. So a showing asks for the inner area at the frame
// position plus the margins known so far (none before the first
// decoration), and once the margins are known, a frame that is not where it
// was asked for is moved there, once. A window manager that takes the
// asked position for the frame's is noticed and then asked so.
#include <QMargins>
#include <QPoint>
#include <optional>

class TFramePlacement {
 public:
  // A showing with the frame at Frame: where the inner area goes.
  QPoint Show(QPoint Frame);
  // The window is decorated with frame margins Margins and its inner area
  // stands at Inner. Returns where the inner area must move to when the
  // frame is not where the showing asked for it (the margins were not
  // known then, or have changed), else nothing.
  std::optional<QPoint> Decorated(const QMargins& Margins, QPoint Inner);
  // No frame came (no window manager): the inner area is the window.
  void Undecorated() { waiting_ = false; }
  // Whether a showing still waits for its frame.
  bool Waiting() const { return waiting_; }
  // The frame position to keep for an inner area at Inner. While the
  // showing waits for its frame and the window has not been moved, that is
  // the position it was shown at: what is kept comes back unchanged.
  QPoint FrameOf(QPoint Inner) const;

 private:
  QMargins margins_;
  QPoint frame_, inner_;  // asked for by the last showing
  bool waiting_ = false;
  // The window manager puts the frame, not the inner area, where the
  // window asks to be.
  bool placesFrame_ = false;
};
