/*
 * Builds the two fonts the window's controls are drawn with, sized in pixels so that they don't
 * scale with the screen's dots per inch.
 */
#include "ui/fonts.h"

#include <QApplication>
#include <QFontDatabase>

#include "ui/shared/window_design.h"

namespace aggiornamento {

QFont VerdanaFont(int pixels) {
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  for (const char* family : design::kVerdanaFamilies) {
    // Qt would silently substitute another font for a missing family, so presence is tested first.
    if (QFontDatabase::hasFamily(family)) {
      font.setFamily(family);
      break;
    }
  }
  font.setPixelSize(pixels);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

QFont DefaultFont() {
  QFont font = QApplication::font();
  font.setPixelSize(design::kDefaultFontPixels);
  return font;
}

}  // namespace aggiornamento
