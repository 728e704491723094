#include "app/LinkLabel.h"

#include <QMouseEvent>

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

void TLinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick)
    OnClick();
}
