// The window's modal message: OK button only, no icon, owned by `owner`.
#pragma once

#include <QString>
#include <QWidget>

namespace aggiornamento {

// Returns when the user has closed the message.
void ShowModalMessage(QWidget* owner, const QString& title, const QString& text);

}  // namespace aggiornamento
