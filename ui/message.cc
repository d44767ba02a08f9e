/*
 * Shows one message box in a nested event loop, which keeps the caller waiting until it closes.
 */
#include "ui/message.h"

#include <QMessageBox>

namespace aggiornamento {

void ShowModalMessage(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace aggiornamento
