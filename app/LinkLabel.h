#pragma once
// A clickable text of the top bar: aqua, lime while the mouse is over it.
// A double click on it is its click, once; it never reaches the bar below.
#include <QLabel>
#include <functional>

class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  TLinkLabel(const QString& Text, QWidget* Parent);
  std::function<void()> OnClick;

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void SetColor(const QColor& C);
  // The button is down for the second time of a double click, whose first
  // release has clicked already.
  bool secondOfDouble_ = false;
};
