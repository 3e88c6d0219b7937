// The functions worker.js calls (through ccall). Strings go in as UTF-8; every answer is one
// JSON object, valid until the next call. Members that every answer has (Core::AddCommon):
//
//   messages      the information boxes shown, in order (the page shows them one after another)
//   question      only when the call stopped at a question: {id, text, yes_by_default}; nothing
//                 changed, and the call is to be made again with {"<id>": true|false} added to
//                 its answers. The canvas as it was while asked: veldrin_canvas(1).
//   caption       the recommended size text ("282 X 282")
//   tooltip       what the import read ("二维码内容：...", "" none)
//   style, style_chosen, qr_path, code_size [w, h], canvas_size [w, h], playing
//   own_styles    the list's entries of the user's own styles ("自定义：<name>"), in order
//   error         only when the call could not run (bad arguments, out of memory)
//
// Pictures are files of the in-memory file system that the worker wrote; the GIF is a file
// there too ("file" of veldrin_generate), which the worker reads and removes.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "browser/core.h"
#include "browser/json.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE
#endif

namespace {

using veldrin::browser::Core;
using veldrin::browser::JsonObject;

std::unique_ptr<Core> core;
std::string answer;

const char* Answer(std::string text) {
  answer = std::move(text);
  return answer.c_str();
}

const char* Failure(const std::string& what) { return Answer(JsonObject().Add("error", what).str()); }

// Runs `call` on the started core; any exception that gets this far becomes an error answer.
template <typename Call>
const char* WithCore(Call call) {
  if (!core) return Failure("veldrin_start has not been called");
  try {
    return Answer(call(*core));
  } catch (const std::exception& e) {
    return Failure(e.what());
  } catch (...) {
    return Failure("unknown failure");
  }
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

#ifdef __EMSCRIPTEN__
// Hands a composed frame to the worker while the generation runs: the worker posts it, with the
// progress, to the page at once (the page is not blocked by the worker's long call).
EM_JS(void, veldrin_js_frame_composed, (int done, int total, const std::uint8_t* rgba, int length, int width, int height), {
  if (Module["onFrameComposed"]) Module["onFrameComposed"](done, total, rgba, length, width, height);
});
#else
void veldrin_js_frame_composed(int, int, const std::uint8_t*, int, int, int) {}
#endif

}  // namespace

extern "C" {

// Starts the core over the style folders under `program_dir` (<program_dir>/ImgRes/1..3).
EMSCRIPTEN_KEEPALIVE const char* veldrin_start(const char* program_dir) {
  try {
    core.reset();
    std::string error;
    core = Core::Start(Text(program_dir), &error);
    if (!core) return Failure(error);
    core->on_frame = [](int done, int total, const std::vector<std::uint8_t>& rgba, int width, int height) {
      veldrin_js_frame_composed(done, total, rgba.data(), static_cast<int>(rgba.size()), width, height);
    };
    return Answer(core->Info());
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

EMSCRIPTEN_KEEPALIVE const char* veldrin_info() {
  return WithCore([](Core& c) { return c.Info(); });
}

// `interval`: what the interval box holds; `typed`: 1 when the user typed into it since the
// program last wrote it. The answer has "interval" when the box is to hold another text now.
EMSCRIPTEN_KEEPALIVE const char* veldrin_choose_style(int index, const char* interval, int typed) {
  const Core::IntervalBox box{Text(interval), typed != 0};
  return WithCore([&](Core& c) { return c.ChooseStyle(index, &box); });
}

// The interval box's text, before a generation or the preview.
EMSCRIPTEN_KEEPALIVE const char* veldrin_set_interval(const char* interval) {
  return WithCore([&](Core& c) {
    c.SetInterval(Text(interval));
    return std::string("{}");
  });
}

// The kept own styles under `root` (every answer lists them in "own_styles").
EMSCRIPTEN_KEEPALIVE const char* veldrin_load_own_styles(const char* root) {
  return WithCore([&](Core& c) { return c.LoadKeptStyles(Text(root)); });
}

// An animation (a file, or with still_means_folder a still picture standing for its folder of
// pictures) brought in as a style named `name`; "placing" when its square is to be placed.
EMSCRIPTEN_KEEPALIVE const char* veldrin_read_animation(const char* path, const char* name, int still_means_folder) {
  return WithCore([&](Core& c) { return c.ReadAnimation(Text(path), Text(name), still_means_folder != 0); });
}

// Placing the square: op "grip", "begin", "drag", "end" (frame pixel x, y), "move", "resize" (by x, y).
EMSCRIPTEN_KEEPALIVE const char* veldrin_place(const char* op, int x, int y) {
  return WithCore([&](Core& c) { return c.Place(Text(op), x, y); });
}

EMSCRIPTEN_KEEPALIVE const char* veldrin_place_confirm(const char* interval, int typed) {
  const Core::IntervalBox box{Text(interval), typed != 0};
  return WithCore([&](Core& c) { return c.PlaceConfirm(&box); });
}

EMSCRIPTEN_KEEPALIVE const char* veldrin_place_cancel() {
  return WithCore([](Core& c) { return c.PlaceCancel(); });
}

// 删除这个自定义样式: asks ("RemoveOwnStyle"), then removes the chosen own style.
EMSCRIPTEN_KEEPALIVE const char* veldrin_remove_own_style(const char* answers, const char* interval, int typed) {
  const Core::IntervalBox box{Text(interval), typed != 0};
  return WithCore([&](Core& c) { return c.RemoveChosenStyle(Text(answers), &box); });
}

EMSCRIPTEN_KEEPALIVE const char* veldrin_check_style() {
  return WithCore([](Core& c) { return c.CheckStyle(); });
}

// offered: 0 through the open dialog (导入二维码), 1 pasted or dropped.
EMSCRIPTEN_KEEPALIVE const char* veldrin_import(const char* path, int offered, const char* answers) {
  return WithCore([&](Core& c) { return c.Import(Text(path), offered != 0, Text(answers)); });
}

EMSCRIPTEN_KEEPALIVE const char* veldrin_text_code(const char* text, const char* level, const char* answers) {
  return WithCore([&](Core& c) { return c.TextCode(Text(text), Text(level), Text(answers)); });
}

EMSCRIPTEN_KEEPALIVE const char* veldrin_generate(const char* answers) {
  return WithCore([&](Core& c) { return c.Generate(Text(answers)); });
}

EMSCRIPTEN_KEEPALIVE const char* veldrin_preview_start() {
  return WithCore([](Core& c) { return c.PreviewStart(); });
}

EMSCRIPTEN_KEEPALIVE const char* veldrin_preview_next() {
  return WithCore([](Core& c) { return c.PreviewNext(); });
}

EMSCRIPTEN_KEEPALIVE const char* veldrin_preview_stop() {
  return WithCore([](Core& c) { return c.PreviewStop(); });
}

// {width, height, ptr, length}: the RGBA bytes of the canvas's drawing area (which 0), of the
// canvas as it was while the last question was asked (which 1), or of the first frame of the
// animation whose square is being placed (which 2), at ptr in the module's memory.
EMSCRIPTEN_KEEPALIVE const char* veldrin_canvas(int which) {
  return WithCore([&](Core& c) { return c.CanvasPixels(which); });
}

}  // extern "C"
