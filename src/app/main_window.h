// The main window: its form (the twelve controls with their places, texts and settings), the
// event bindings, and the control settings that handlers read and write through Controls.
#pragma once

#include <functional>
#include <string>

#include <QWidget>

#include "canvas/canvas.h"
#include "composer/controls.h"
#include "composer/interval_default.h"
#include "web/banner.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veldrin::app {

class CanvasWidget;

// The outer size the form gives (frame and title bar included) and the client size it leaves.
inline constexpr int kFormOuterWidth = 731;
inline constexpr int kFormOuterHeight = 598;
inline constexpr int kClientWidth = 725;
inline constexpr int kClientHeight = 569;

// The handlers that the form binds to its events. An empty one means the event does nothing.
struct FormHandlers {
  std::function<void()> created;        // main window, created
  std::function<void()> style_chosen;   // 组合框_样式类型, list item selected (queued)
  std::function<void()> import_qr;      // 按钮_导入二维码, clicked
  std::function<void()> generate;       // 按钮_生成GIF, clicked
  std::function<void()> open_website;   // 按钮1, clicked
};

class MainWindow : public QWidget, public Controls {
  Q_OBJECT
 public:
  explicit MainWindow(const web::BannerOptions& banner = {});
  ~MainWindow() override;

  void bind(FormHandlers handlers) { handlers_ = std::move(handlers); }
  // Start-up step 5 after creation: the created event, then shown centred.
  void RaiseCreated();
  void ShowCentred();

  // True once the window has been closed: its controls' own settings are gone.
  bool gone() const { return gone_; }

  // Controls
  int style_index() override;
  void set_size_caption(const std::string& text) override;
  void set_generate_disabled(bool disabled) override;
  std::string interval_text() override;
  void set_busy(bool busy) override;
  bool RunFileDialog(Dialog dialog) override;
  std::string dialog_file_name(Dialog dialog) override;
  void ShowInformation(const std::string& text) override;
  bool AskQuestion(Question question, const std::string& text) override;
  bool AskQuestionYesByDefault(Question question, const std::string& text) override;
  // The box beside the region (PlaceBeside), where the screen has room for it.
  bool AskQuestionYesByDefaultBeside(Question question, const std::string& text, const CanvasRegion& region) override;
  Canvas& canvas() override { return canvas_; }
  void set_canvas_tooltip(const std::string& text) override;
  void FrameComposed() override;

  // Takes `path` as the file last confirmed in `dialog` (it opens on it next time), as if the
  // user had chosen it there.
  void RememberChosenFile(Dialog dialog, const QString& path);
  // Sets the list's selection from code: raises no event.
  void SelectStyle(int index);
  // Selects `index` as the user would: the style-chosen event follows (queued, as the list's).
  void ChooseStyle(int index);
  // While the code's square is placed on an animation of the user's own, the style list and the
  // import and generate buttons take no input (and paste, drop and the preview with them).
  void set_placing(bool placing);
  bool placing() const { return placing_; }

  // The controls, for the front end's own use and for tests.
  QComboBox* style_list() const { return style_list_; }
  CanvasWidget* canvas_widget() const { return canvas_widget_; }
  QPushButton* import_button() const { return import_button_; }
  QLabel* caption_label() const { return caption_label_; }
  QLabel* size_label() const { return size_label_; }
  QPushButton* generate_button() const { return generate_button_; }
  QLabel* interval_label() const { return interval_label_; }
  QLineEdit* interval_edit() const { return interval_edit_; }
  web::BannerBrowser* banner() const { return banner_; }
  QPushButton* website_button() const { return website_button_; }

 signals:
  // Emitted once, after the window's first paint has reached the screen.
  void first_painted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void DispatchEvents() override;

 private:
  void BuildUi(const web::BannerOptions& banner);  // the form: every control and its settings
  void UpdateEnabled();                  // the one place that enables and disables controls
  void OnStyleActivated();
  void OnStyleIndexChanged(int index);   // the interval box follows the kind of style
  void CheckAlive() const;               // throws WindowGone once the window is closed
  void TakeCloseRequest();              // runs a close request that has come, nothing else
  QWidget* BoxOwner();                   // the window while it is open, else none

  Canvas canvas_{720, 416};
  FormHandlers handlers_;
  bool gone_ = false;
  bool generate_disabled_ = false;
  bool busy_ = false;  // the busy cursor is set over the application
  bool setting_selection_ = false;
  bool painted_ = false;
  bool taking_close_ = false;  // inside TakeCloseRequest
  bool focus_parked_ = false;  // the generate button's focus went to the window while disabled
  bool placing_ = false;       // set_placing
  IntervalDefault interval_default_;
  QString file_names_[2];  // 通用对话框1, 通用对话框2: the last confirmed full paths
  QString dialog_folder_;  // where the file dialogs open when they offer no name

  QComboBox* style_list_ = nullptr;
  CanvasWidget* canvas_widget_ = nullptr;
  QPushButton* import_button_ = nullptr;
  QLabel* caption_label_ = nullptr;
  QLabel* size_label_ = nullptr;
  QPushButton* generate_button_ = nullptr;
  QLabel* interval_label_ = nullptr;
  QLineEdit* interval_edit_ = nullptr;
  web::BannerBrowser* banner_ = nullptr;
  QPushButton* website_button_ = nullptr;
};

// What the canvas's tooltip always says, under what the import read: how to play the preview, what
// the context menu holds and how to reach the unseen frame-interval box. Nothing on the window
// shows these, so the tooltip is where a user finds them.
inline constexpr const char* kCanvasHint =
    "单击画面后按空格键，或在右键菜单中选“播放预览”，播放动画预览。\n"
    "右键菜单中还有：粘贴二维码图片、由文字生成二维码、使用自己的动图作为样式。\n"
    "帧间隔（单位 1/100 秒）：在“生成指纹二维码”按钮上按 Tab，再输入数字。";

// The icon of the window and of the desktop entry (128 x 128, 32 bits per pixel).
QIcon ProgramIcon();

}  // namespace veldrin::app
