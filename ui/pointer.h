// The hand pointer of the picture buttons, from a Windows cursor file.
#pragma once

#include <QCursor>
#include <QString>

namespace aggiornamento {

// The cursor image of `path` (a .cur file, e.g. a Qt resource) with the hot
// spot that the file names. Falls back to the platform's pointing hand when the
// file cannot be read or is not a cursor file.
QCursor LoadCursorFile(const QString& path);

}  // namespace aggiornamento
