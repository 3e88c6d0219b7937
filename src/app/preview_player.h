// Plays the animation preview on the canvas: Space on the canvas, or "播放预览" in the canvas's
// context menu. It plays, frame after frame at the frame interval and round again, until Space
// again, a click on the canvas, or any other action (a key, a click anywhere in the window, the
// wheel): that action stops it and then happens as it would have; Space and the click on the
// canvas only stop it. Esc still closes the window at once. Nothing is added to the window that
// can be seen, and nothing of the program's state changes: once stopped, the canvas shows the
// still preview again, and a generation afterwards is the same as without the preview.
#pragma once

#include <memory>

#include <QObject>
#include <QTimer>

class QAction;

namespace veldrin {
class AnimationPreview;
struct SharedState;
}  // namespace veldrin

namespace veldrin::app {

class MainWindow;

inline constexpr const char* kPlayPreviewText = "播放预览";

class PreviewPlayer : public QObject {
  Q_OBJECT
 public:
  // Installs itself on `window` (a child of it). `state` outlives the window.
  PreviewPlayer(MainWindow& window, const SharedState& state);
  ~PreviewPlayer() override;

  // Starts playing (when no generation runs); Space and the menu entry while playing stop.
  void Toggle();
  void Play();
  void Stop();
  bool playing() const { return preview_ != nullptr; }

  // "播放预览" with Space, for the canvas's context menu (Space works while the canvas has the
  // focus, which a click on it gives).
  QAction* play_action() const { return play_action_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowNext();
  bool InWindow(QObject* object) const;

  MainWindow& window_;
  const SharedState& state_;
  QAction* play_action_ = nullptr;
  QTimer timer_;
  std::unique_ptr<AnimationPreview> preview_;
};

}  // namespace veldrin::app
