#include "ui/click_label.h"

#include <QMouseEvent>

namespace aggiornamento {

ClickLabel::ClickLabel(QWidget* parent) : QLabel(parent) {}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  event->accept();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool was_pressed = pressed_;
  pressed_ = false;
  event->accept();
  if (was_pressed && rect().contains(event->position().toPoint())) emit clicked();
}

// QWidget's default treats a double click as a press; here it is nothing, so
// the release that follows it is not a click either.
void ClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  pressed_ = false;
  event->accept();
}

}  // namespace aggiornamento
