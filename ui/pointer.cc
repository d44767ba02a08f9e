// A .cur file is an icon file whose directory entry holds the hot spot:
//
//   offset 0   u16 reserved (0)
//          2   u16 type (1 = icon, 2 = cursor)
//          4   u16 number of images
//          6   the first directory entry, 16 bytes:
//                u8 width, u8 height, u8 colours, u8 reserved,
//                u16 hot spot x, u16 hot spot y (planes and bit count in an icon),
//                u32 size of the image, u32 offset of the image
//
// All numbers little-endian. Qt's icon reader decodes the image itself; only
// the hot spot is read here.
#include "ui/pointer.h"

#include <QFile>
#include <QImage>
#include <QPixmap>

namespace aggiornamento {
namespace {

constexpr int kHeaderSize = 6 + 16;

int U16(const QByteArray& bytes, int at) {
  return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}  // namespace

QCursor LoadCursorFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QCursor(Qt::PointingHandCursor);
  const QByteArray bytes = file.readAll();
  if (bytes.size() < kHeaderSize || U16(bytes, 0) != 0 || U16(bytes, 2) != 2 || U16(bytes, 4) < 1) {
    return QCursor(Qt::PointingHandCursor);
  }
  QImage image;
  if (!image.loadFromData(bytes, "ICO")) return QCursor(Qt::PointingHandCursor);
  const int hot_x = U16(bytes, 10);
  const int hot_y = U16(bytes, 12);
  if (hot_x >= image.width() || hot_y >= image.height()) return QCursor(Qt::PointingHandCursor);
  return QCursor(QPixmap::fromImage(image), hot_x, hot_y);
}

}  // namespace aggiornamento
