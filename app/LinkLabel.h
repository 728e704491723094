#pragma once
// A clickable text of the top bar: aqua, lime while the mouse is over it.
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
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void SetColor(const QColor& C);
};
