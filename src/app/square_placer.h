// The square being placed on the first frame of a user's animation, drawn over the canvas (an
// outline and a handle at each corner) by a widget laid on top of the canvas widget: the canvas's
// pixels never hold it. The widget maps the mouse and the arrow keys to the SquarePlacement; the
// geometry is all there.
#pragma once

#include <QWidget>

#include "composer/square_placement.h"

namespace veldrin::app {

class SquarePlacer : public QWidget {
  Q_OBJECT
 public:
  // Covers `canvas` (the canvas widget, whose drawing area starts one pixel in).
  SquarePlacer(SquarePlacement& placement, QWidget* canvas);

  // How near a corner a press takes hold of it, in pixels.
  static constexpr int kReach = 6;
  // A corner handle's side.
  static constexpr int kHandle = 9;

  // The widget point of a frame pixel's top-left corner, and the frame pixel under a point.
  static QPoint ToWidget(int x, int y) { return QPoint(x + 1, y + 1); }
  static QPoint ToFrame(const QPoint& at) { return at - QPoint(1, 1); }

 signals:
  void changed();  // the square moved or changed its size

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowCursorFor(SquarePlacement::Grip grip);

  SquarePlacement& placement_;
};

}  // namespace veldrin::app
