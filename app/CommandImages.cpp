#include "app/CommandImages.h"

#include <QPainter>
#include <QPainterPath>

namespace zarnix::app {

QPixmap DrawCommandPicture(CommandPicture picture, PictureForm form, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QColor ink = form == PictureForm::Disabled ? QColor(0xA0, 0xA0, 0xA0) : QColor(0x10, 0x30, 0x80);
  const QColor face = form == PictureForm::Pressed ? QColor(0xB0, 0xC0, 0xE0) : QColor(0xE8, 0xEC, 0xF4);
  p.setPen(QPen(ink, 1));
  p.setBrush(face);
  const int offset = form == PictureForm::Pressed ? 1 : 0;
  p.drawRoundedRect(QRectF(1 + offset, 1 + offset, size - 3, size - 3), 4, 4);
  const double s = size;
  p.setBrush(ink);
  switch (picture) {
    case CommandPicture::Defragment: {
      const QColor a = form == PictureForm::Disabled ? ink : QColor(0x00, 0x00, 0xFF);
      const QColor b = form == PictureForm::Disabled ? ink.lighter(120) : QColor(0xFF, 0x00, 0x00);
      for (int i = 0; i < 4; ++i) {
        p.fillRect(QRectF(s * 0.2 + i * s * 0.15, s * 0.3, s * 0.12, s * 0.4), i < 3 ? a : b);
      }
      break;
    }
    case CommandPicture::Analyze:
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(ink, s * 0.08));
      p.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.18, s * 0.18);
      p.drawLine(QPointF(s * 0.55, s * 0.55), QPointF(s * 0.78, s * 0.78));
      break;
    case CommandPicture::PreviousDrive:
    case CommandPicture::NextDrive: {
      const bool next = picture == CommandPicture::NextDrive;
      QPainterPath path;
      path.moveTo(s * (next ? 0.35 : 0.65), s * 0.25);
      path.lineTo(s * (next ? 0.7 : 0.3), s * 0.5);
      path.lineTo(s * (next ? 0.35 : 0.65), s * 0.75);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case CommandPicture::ListFiles:
      for (int i = 0; i < 4; ++i) p.fillRect(QRectF(s * 0.25, s * (0.25 + i * 0.14), s * 0.5, s * 0.07), ink);
      break;
    case CommandPicture::Stop: {
      p.setBrush(form == PictureForm::Pressed ? QColor(0x90, 0, 0) : QColor(0xD0, 0, 0));
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(s * 0.5 + offset, s * 0.5 + offset), s * 0.32, s * 0.32);
      p.fillRect(QRectF(s * 0.36 + offset, s * 0.46 + offset, s * 0.28, s * 0.08), Qt::white);
      break;
    }
  }
  return pm;
}

}  // namespace zarnix::app
