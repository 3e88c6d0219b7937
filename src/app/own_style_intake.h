// A user's own animation as a style, on the window's side: the kept styles join the style list at
// start-up; "使用自己的动图作为样式…" (the canvas's context menu, Ctrl+Shift+O) brings an animation
// in and lets the user place the code's square on its first frame; "删除这个自定义样式" removes
// the chosen one. The reading, the suggested square, the keeping and the square's geometry are
// the composer's (animation_import.h, style_library.h, square_placement.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "composer/square_placement.h"

class QAction;
class QFileDialog;
class QLabel;
class QPushButton;

namespace veldrin {
class AnimationImport;
struct SharedState;
}  // namespace veldrin

namespace veldrin::app {

class MainWindow;
class SquarePlacer;

inline constexpr const char* kUseOwnAnimationText = "使用自己的动图作为样式…";
inline constexpr const char* kRemoveOwnStyleText = "删除这个自定义样式";
inline constexpr const char* kOwnAnimationFailure = "无法使用这个动图作为样式：";
inline constexpr const char* kStillPictureNote =
    "可以选择 GIF、APNG 或 WebP 动图。选择一张静止的图片时，它所在文件夹中的全部图片按文件名顺序作为动图的各帧"
    "（命令行工具 veldrin-cli 的 --style-file 则把一张静止的图片当作只有一帧的动图，给它文件夹才用全部图片）。";
inline constexpr const char* kPlacingHint =
    "拖动方框放置二维码，拖动四角改变大小；方向键移动（按住 Shift 每次 10 像素）。Enter 确定，Esc 取消。";

// The open dialog for an animation: GIF, PNG/APNG, WebP and every picture kind the program reads
// (all files may be shown too: kinds are told by their bytes), with the note about still pictures.
std::unique_ptr<QFileDialog> MakeAnimationDialog(const QString& folder, QWidget* parent);

class OwnStyleIntake : public QObject {
  Q_OBJECT
 public:
  // Loads the kept styles into the state's library and adds their entries to the style list
  // (after 样式三); damaged ones are named once the window has first painted, with the offer to
  // remove them.
  // A child of `window`; `state` outlives it.
  OwnStyleIntake(MainWindow& window, SharedState& state);
  ~OwnStyleIntake() override;

  // Ctrl+Shift+O, the menu entry: the dialog, then ReadAnimation.
  void UseOwnAnimation();
  // Reads the animation at `path` (busy cursor) and starts placing its square; says why not.
  void ReadAnimation(const QString& path);
  // Enter, 确定: keeps the style with the square placed and chooses it.
  void Confirm();
  // Esc, 取消: nothing is kept; the canvas and the size caption are as before.
  void Cancel();
  // The menu entry: asks, then removes the chosen own style and chooses the prompt entry.
  void RemoveChosen();

  bool placing() const { return placement_.has_value(); }
  const SquarePlacement* placement() const { return placement_ ? &*placement_ : nullptr; }
  SquarePlacer* placer() const { return placer_; }
  QPushButton* confirm_button() const { return confirm_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QAction* use_action() const { return use_action_; }
  QAction* remove_action() const { return remove_action_; }

 private:
  // What the canvas and the caption showed before placing, to show them again on Esc.
  struct Shown {
    int width = 0, height = 0;
    bool blank = true;
    int stored_width = 0, stored_height = 0;
    std::vector<std::uint32_t> pixels;
    QString caption;
  };

  bool Refused() const;  // the window is gone, generating, or a square is being placed
  void UpdateActions();
  void StartPlacing(std::unique_ptr<AnimationImport> import);
  void EndPlacing();
  void ShowPlacedSize();

  MainWindow& window_;
  SharedState& state_;
  QAction* use_action_ = nullptr;
  QAction* remove_action_ = nullptr;
  QAction* confirm_action_ = nullptr;
  QAction* cancel_action_ = nullptr;
  QPushButton* confirm_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QLabel* hint_ = nullptr;
  SquarePlacer* placer_ = nullptr;
  std::unique_ptr<AnimationImport> import_;
  std::optional<SquarePlacement> placement_;
  Shown before_;
  bool damaged_said_ = false;  // the damaged kept styles were named (once)
  QString dialog_folder_;
};

}  // namespace veldrin::app
