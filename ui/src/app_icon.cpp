#include "ui/app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace ui {

QImage PaintAppIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on the SVG's 256-unit grid.
  painter.scale(size / 256.0, size / 256.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1e, 0x5a, 0xa8));
  painter.drawRoundedRect(QRectF(16, 16, 224, 224), 40, 40);

  QPen white(Qt::white, 22, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(white);
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(64, 76, 128, 128), 135 * 16, 270 * 16);
  painter.drawLine(QPointF(128, 56), QPointF(128, 136));

  QPen wave(QColor(0x8f, 0xd1, 0xff), 12, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(wave);
  painter.drawArc(QRectF(180 - 44, 76 - 44, 88, 88), 90 * 16, -90 * 16);
  return image;
}

QIcon AppIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(PaintAppIcon(size)));
  return icon;
}

}  // namespace ui
