// 画板_目标: shows the core's canvas surface inside a 1-pixel frame. The widget keeps no pixels
// of its own; its outer size follows the canvas control's width and height.
#pragma once

#include <QWidget>

#include "canvas/canvas.h"

namespace veldrin::app {

class CanvasWidget : public QWidget {
 public:
  CanvasWidget(Canvas& canvas, QWidget* parent);
  // Takes the canvas's current size and schedules a repaint.
  void Sync();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Canvas& canvas_;
};

}  // namespace veldrin::app
