// The core as the worker uses it: a Session over the linked GIF component, whose program
// directory holds the style folders the worker wrote into the in-memory file system, and the
// browser's controls. Each call runs one handler, the
// same one the window runs, and answers with one JSON object (see api.cpp for its members).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_controls.h"
#include "composer/animation_import.h"
#include "composer/animation_preview.h"
#include "composer/handlers.h"
#include "composer/interval_default.h"
#include "composer/session.h"
#include "composer/square_placement.h"
#include "files/scratch_folder.h"
#include "browser/json.h"

namespace veldrin::browser {

// The name the GIF is offered under: what the button that makes it says.
inline constexpr const char* kDownloadName = "指纹二维码.gif";

class Core {
 public:
  // The style frames are in <program_dir>/ImgRes/<n>/. nullptr, *error saying why, when the
  // linked component's record is unusable.
  static std::unique_ptr<Core> Start(const std::string& program_dir, std::string* error);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  std::string Info();
  // The interval box as the page shows it: its text, and whether the user typed into it since
  // the program last wrote it (the page's answer then has "interval" when the program writes
  // the box again: the interval default follows the styles chosen, as in the window).
  struct IntervalBox {
    std::string text;
    bool typed = false;
  };
  // The drop-down list's entry `index` was chosen (0: 请选择指纹样式类型, 1..3, then the own
  // styles).
  // Without `box`, the box holds what the core was last told.
  std::string ChooseStyle(int index, const IntervalBox* box = nullptr);
  // What the interval box holds now, for a generation or the preview.
  void SetInterval(const std::string& text) { controls_.set_interval_text(text); }

  // The user's own animations kept as styles, in `root` (the worker's kept folder): loaded into
  // the style list; a message names the damaged ones. Every answer lists them ("own_styles").
  std::string LoadKeptStyles(const std::string& root);
  // Brings the animation at `path` in (a file, or a folder of pictures) under the name `name`;
  // the answer has "placing" {width, height, square, caption} when its square is to be placed,
  // with its first frame in CanvasPixels(2).
  std::string ReadAnimation(const std::string& path, const std::string& name, bool still_means_folder);
  // The square being placed: "grip" (what a press at x, y would take), "begin" (a press), "drag",
  // "end", "move" (by x, y), "resize" (by x + y, the top left corner staying). Answers {square,
  // caption, grip}.
  std::string Place(const std::string& op, int x, int y);
  // 确定: keeps the style with the square placed and chooses it. 取消: nothing is kept.
  std::string PlaceConfirm(const IntervalBox* box = nullptr);
  std::string PlaceCancel();
  // 删除这个自定义样式: asks, removes the chosen own style and chooses the prompt entry.
  std::string RemoveChosenStyle(const std::string& answers, const IntervalBox* box = nullptr);
  // "没有选择样式" when no style is chosen (before the page asks for a paste or opens the text
  // dialog, as the window checks before it reads the clipboard or opens its dialog).
  std::string CheckStyle();
  // The picture file at `path` (written by the worker): through the open dialog, or (offered)
  // pasted or dropped, which keeps the code imported before when the file is no picture.
  std::string Import(const std::string& path, bool offered, const std::string& answers);
  // A code made from text, as the window's text dialog makes it; the text as it goes into the
  // code (the page has left out trailing line breaks and spaces). `level`: "L", "M", "Q", "H".
  std::string TextCode(const std::string& text, const std::string& level, const std::string& answers);
  // Generates the GIF into a fresh folder of the temporary folder (in the browser, of the
  // in-memory file system); its path is in "file". The caller removes the file and its folder.
  std::string Generate(const std::string& answers);
  // The animation preview: started, one frame at a time, stopped.
  std::string PreviewStart();
  std::string PreviewNext();
  std::string PreviewStop();

  // The canvas's drawing area as RGBA bytes (which 0: the canvas now; 1: as it was while the
  // last pending question was asked; 2: the first frame of the animation whose square is being
  // placed). The bytes stay until the next call of this.
  std::string CanvasPixels(int which);

  // Called with each frame composed during a generation: frames done, frames in all.
  std::function<void(int done, int total, const std::vector<std::uint8_t>& rgba, int width, int height)>
      on_frame;

 private:
  Core() = default;
  // Runs `call` with the page's answers; on a question not answered, puts back what the call
  // changed and answers with the question instead. `call` adds its own members.
  std::string Run(const std::string& answers, const std::function<void(JsonObject&)>& call);
  void AddCommon(JsonObject& out);
  QrRect RectForCode();
  // Chooses entry `index` as the window does: the interval default first, then the handler.
  void Select(int index, const IntervalBox* box, JsonObject& out);
  std::string PlacementJson(SquarePlacement::Grip grip) const;

  std::unique_ptr<Session> session_;
  SharedState* state_ = nullptr;  // the session's
  BrowserControls controls_;
  std::optional<files::ScratchFolder> codes_;  // the codes made from text
  std::optional<files::ScratchFolder> saves_folder_;  // a folder per generation in it
  std::unique_ptr<AnimationPreview> preview_;
  Canvas question_canvas_;
  std::vector<std::uint8_t> pixels_;
  int saves_ = 0;
  IntervalDefault interval_;
  std::string own_root_;
  std::unique_ptr<AnimationImport> import_;
  std::optional<SquarePlacement> placement_;
};

// RGBA bytes of a canvas's drawing area.
std::vector<std::uint8_t> CanvasRgba(const Canvas& canvas, int* width, int* height);

}  // namespace veldrin::browser
