#include "ui/fonts.h"

#include <QApplication>
#include <QFontDatabase>

namespace aggiornamento {

QFont VerdanaFont(int pixels) {
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  for (const char* family : {"Verdana", "DejaVu Sans"}) {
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
  font.setPixelSize(11);
  return font;
}

}  // namespace aggiornamento
