// The window's fonts. Sizes are in pixels: the design's point sizes at 96 dots
// per inch (8.25 pt = 11 px, 14.25 pt = 19 px), so that text fits the
// controls, which are sized in pixels too.
#pragma once

#include <QFont>

namespace aggiornamento {

// Verdana where the system has it; otherwise DejaVu Sans, a wide humanist
// sans-serif with a large x-height like Verdana's, which the project's
// dependencies install; otherwise the system's sans-serif.
QFont VerdanaFont(int pixels);

// The font of controls whose design names none: the platform's default
// family at the size of the classic 8 pt dialog font (11 px).
QFont DefaultFont();

}  // namespace aggiornamento
