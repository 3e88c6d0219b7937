/*
 * Shows the canvas's stored surface in a widget sized to the canvas. Sync follows size changes and
 * asks for a repaint. paintEvent fills the face colour, draws the surface one pixel in, then adds
 * a 1-pixel black frame.
 */
#include "app/canvas_widget.h"

#include <QImage>
#include <QPainter>

namespace veldrin::app {

CanvasWidget::CanvasWidget(Canvas& canvas, QWidget* parent) : QWidget(parent), canvas_(canvas) {
  setObjectName(QStringLiteral("画板_目标"));
  setFocusPolicy(Qt::NoFocus);
  // Every paint fills the whole rectangle first, so Qt need not clear the background beforehand.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(canvas_.width(), canvas_.height());
}

void CanvasWidget::Sync() {
  const QSize wanted(canvas_.width(), canvas_.height());
  if (size() != wanted) resize(wanted);
  update();
}

void CanvasWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor face(QRgb(0xFF000000u | Canvas::kButtonFace));
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  p.fillRect(rect(), face);
  // A blank surface is the face colour filled above.
  if (!canvas_.blank() && canvas_.stored_width() > 0 && canvas_.stored_height() > 0) {
    const QImage surface(reinterpret_cast<const uchar*>(canvas_.pixels()), canvas_.stored_width(),
                         canvas_.stored_height(), canvas_.stored_width() * 4,
                         QImage::Format_RGB32);
    p.drawImage(QPoint(1, 1), surface);
  }
  // Single-line frame, 1 pixel.
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::NoBrush);
  // Width and height less one, since a rectangle outlined with a 1-pixel pen reaches one pixel
  // past its size.
  p.drawRect(QRect(0, 0, w - 1, h - 1));
}

}  // namespace veldrin::app
