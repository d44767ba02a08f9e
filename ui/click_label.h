// ClickLabel: a label (text or picture) that reports single clicks.
//
// clicked() is emitted when the left button is pressed and then released over
// the label. The second press of a double click is a double click, not a
// click, so a double click emits clicked() once.
#pragma once

#include <QLabel>

namespace aggiornamento {

class ClickLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ClickLabel(QWidget* parent);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

}  // namespace aggiornamento
