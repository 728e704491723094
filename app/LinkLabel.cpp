/*
 * Styles a top-bar label as a link and turns left-button releases into OnClick calls. A double
 * click arrives as press, release, double-click, release: the first release clicks, and the
 * double-click event marks the second release so it does not click again. All presses are
 * accepted, so none reaches the parent bar.
 */
#include "app/LinkLabel.h"

#include <QMouseEvent>
#include <utility>

TLinkLabel::TLinkLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {
  QFont f = font();
  f.setPixelSize(13);
  f.setBold(true);
  f.setItalic(true);
  f.setUnderline(true);
  setFont(f);
  setAlignment(Qt::AlignCenter);
  setCursor(Qt::PointingHandCursor);
  SetColor(QColor(0, 255, 255));
}

void TLinkLabel::SetColor(const QColor& C) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, C);
  setPalette(p);
}

void TLinkLabel::enterEvent(QEnterEvent*) { SetColor(QColor(0, 255, 0)); }
void TLinkLabel::leaveEvent(QEvent*) { SetColor(QColor(0, 255, 255)); }

// The presses are the link's own: none goes on to the bar, whose double
// click opens another window.
void TLinkLabel::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) secondOfDouble_ = false;
  e->accept();
}

void TLinkLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) secondOfDouble_ = true;
  e->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Cleared at every left release, so the next plain click works again.
  const bool second = std::exchange(secondOfDouble_, false);
  // A release dragged off the label does not click.
  if (!second && rect().contains(e->position().toPoint()) && OnClick) OnClick();
}
