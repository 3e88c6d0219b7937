/*
 * Runs the shared composer handlers for the browser build, one call at a time, and answers each
 * call with one JSON object. Calls that may ask go through Run, which hands the page's answers to
 * BrowserControls, runs the handler and adds the members common to every answer (AddCommon). When
 * a handler throws QuestionPending, Run restores the shared-state fields and the controls snapshot
 * it saved beforehand, keeps the canvas as it stood at the question, and answers with the question
 * instead. Placing a square holds an AnimationImport and a SquarePlacement between calls, and
 * Place and CanvasPixels work on them without Run.
 */
#include "browser/core.h"

#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "composer/frame_composer.h"
#include "composer/own_styles.h"
#include "composer/qr_import.h"
#include "composer/style_catalogue.h"
#include "composer/style_library.h"
#include "composer/text_code.h"
#include "gif/component/linked.h"
#include "qr/qr_reader.h"
#include "qr/qr_writer.h"

namespace veldrin::browser {

namespace {

// The error text when a handler runs out of memory; Run still adds the common members to that
// answer.
constexpr const char* kOutOfMemory = "内存不足，操作没有完成。";
// The window's words for an animation that cannot be a style (app/own_style_intake.h).
constexpr const char* kOwnAnimationFailure = "无法使用这个动图作为样式：";
// How near a corner a press takes hold of it, in frame pixels (the window's SquarePlacer::kReach).
constexpr int kReach = 6;

// None, and any grip not listed, gives "", so the page sees an empty grip name when nothing is
// held.
const char* GripName(SquarePlacement::Grip grip) {
  switch (grip) {
    case SquarePlacement::Grip::Move: return "move";
    case SquarePlacement::Grip::TopLeft: return "top-left";
    case SquarePlacement::Grip::TopRight: return "top-right";
    case SquarePlacement::Grip::BottomLeft: return "bottom-left";
    case SquarePlacement::Grip::BottomRight: return "bottom-right";
    case SquarePlacement::Grip::None: break;
  }
  return "";
}

// A comma goes before every element but the first, found by the output being longer than its
// one-character "[". For example, {"a","b"} becomes ["a","b"], each text quoted by JsonString.
std::string JsonArray(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    if (out.size() > 1) out.push_back(',');
    out += JsonString(text);
  }
  return out + "]";
}

// Same layout as JsonArray for integers: {282, 282} becomes [282,282].
std::string JsonNumbers(const std::vector<int>& numbers) {
  std::string out = "[";
  for (int n : numbers) {
    if (out.size() > 1) out.push_back(',');
    out += std::to_string(n);
  }
  return out + "]";
}

// Removes the folder a generation saves into unless the GIF was saved there: the worker takes
// a saved file and its folder away itself once it has read them.
struct SaveFolder {
  std::string path;
  bool keep = false;
  // remove_all is given an error_code so the destructor never throws. Being a local, it also runs
  // when the generation is left by an exception, such as a pending question.
  ~SaveFolder() {
    std::error_code ec;
    if (!keep) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::vector<std::uint8_t> CanvasRgba(const Canvas& canvas, int* width, int* height) {
  const std::uint32_t* pixels = canvas.pixels();
  const int w = canvas.stored_width(), h = canvas.stored_height();
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (std::size_t i = 0, n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h); i < n; ++i) {
    const std::uint32_t p = pixels[i];
    rgba[4 * i] = static_cast<std::uint8_t>(p >> 16);
    rgba[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
    rgba[4 * i + 2] = static_cast<std::uint8_t>(p);
    rgba[4 * i + 3] = 0xFF;
  }
  *width = w;
  *height = h;
  return rgba;
}

std::unique_ptr<Core> Core::Start(const std::string& program_dir, std::string* error) {
  std::unique_ptr<Core> core(new Core);
  // state_ points into the session, so it stays valid exactly as long as session_ does.
  core->session_ = Session::StartLinked(program_dir, veldrin_linked_GetNewInf);
  if (!core->session_) {
    *error = "the linked GIF component gave no usable record";
    return nullptr;
  }
  core->state_ = &core->session_->state();
  return core;
}

Core::~Core() {
  // The preview refers to the session's style frames: it goes first.
  preview_.reset();
}

// Because of the strict comparison, ties keep the earlier style. When no style is shown and none
// of 1..3 has a rectangle, the result is 0 by 0.
QrRect Core::RectForCode() {
  // The style shown now; the largest of the built-in styles' rectangles when none is chosen
  // (as the window's text dialog does).
  if (const auto shape = state_->styles->Shape(controls_.style_index())) return shape->rect;
  QrRect largest{0, 0, 0, 0};
  for (int style = 1; style <= 3; ++style)
    if (const auto r = StyleRect(style); r && r->width * r->height > largest.width * largest.height) largest = *r;
  return largest;
}

void Core::AddCommon(JsonObject& out) {
  const QrRect code = RectForCode();
  // TakeMessages empties the list, so each message goes out in exactly one answer.
  out.AddRaw("messages", JsonArray(controls_.TakeMessages()))
      .Add("caption", controls_.size_caption())
      .Add("tooltip", controls_.tooltip())
      .Add("style", controls_.style_index())
      .Add("style_chosen", !state_->selected_style_frame.empty())
      .Add("qr_path", state_->qr_image_path)
      .AddRaw("code_size", JsonNumbers({code.width, code.height}))
      .AddRaw("canvas_size", JsonNumbers({controls_.canvas().area_width(), controls_.canvas().area_height()}))
      .Add("playing", preview_ != nullptr);
  std::vector<std::string> own;
  for (const OwnStyle& style : state_->styles->own()) own.push_back(StyleLibrary::EntryText(style));
  out.AddRaw("own_styles", JsonArray(own));
}

// Answer names the page sends that QuestionNamed does not know are ignored. Answers that are not a
// JSON object of booleans return an error without running the call.
std::string Core::Run(const std::string& answers, const std::function<void(JsonObject&)>& call) {
  const std::optional<std::map<std::string, bool>> flags = ReadFlags(answers);
  if (!flags) return JsonObject().Add("error", "answers must be a JSON object of true and false").str();
  std::map<Controls::Question, bool> supplied;
  for (const auto& [name, yes] : *flags)
    if (const std::optional<Controls::Question> question = QuestionNamed(name)) supplied[*question] = yes;
  controls_.SupplyAnswers(std::move(supplied));
  // The names and answers are this call's only, however it ends.
  struct Forget {
    BrowserControls& controls;
    // Runs on every exit, including exceptions, so a file name or answer can never carry over into
    // the next call.
    ~Forget() { controls.ForgetSupplied(); }
  } forget{controls_};

  // What a handler may have changed when it asks: put back if the question stops the call.
  SharedState& state = *state_;
  // These five fields and the controls snapshot are what a handler may change before it asks; they
  // are copied so that a stopped call can put them back.
  const QrImportInfo info = state.qr_info;
  const std::string path = state.qr_image_path;
  const HeldPicture held = state.qr_image_bytes;
  const std::string frame = state.selected_style_frame;
  const std::uint64_t runs = state.style_runs;
  BrowserControls::Snapshot before = controls_.Take();

  JsonObject out;
  try {
    call(out);
  } catch (const QuestionPending& pending) {
    // Copied before PutBack restores the earlier canvas, so veldrin_canvas(1) can show what the
    // user saw when the question came up.
    question_canvas_ = controls_.canvas();
    controls_.PutBack(std::move(before));
    state.qr_info = info;
    state.qr_image_path = path;
    state.qr_image_bytes = held;
    state.selected_style_frame = frame;
    state.style_runs = runs;
    JsonObject question;
    question.Add("id", QuestionName(pending.question))
        .Add("text", pending.text)
        .Add("yes_by_default", pending.yes_by_default);
    JsonObject asked;
    asked.AddRaw("question", question.str());
    AddCommon(asked);
    return asked.str();
  } catch (const std::bad_alloc&) {
    JsonObject failed;
    failed.Add("error", kOutOfMemory);
    AddCommon(failed);
    return failed.str();
  }
  AddCommon(out);
  return out.str();
}

std::string Core::Info() {
  return JsonObject()
      .Add("readers", qr::Available())
      .Add("writer", qr::WriterAvailable())
      .Add("download_name", kDownloadName)
      .str();
}

// With no box, the interval text held now counts as untyped. When StyleChosen returns a text, the
// answer carries it as "interval" and the box takes it; otherwise the shown text is kept. Interval
// and selection are both set before handle_style_chosen reads them.
void Core::Select(int index, const IntervalBox* box, JsonObject& out) {
  const IntervalBox shown = box ? *box : IntervalBox{controls_.interval_text(), false};
  if (const std::optional<std::string> text = interval_.StyleChosen(index >= kFirstOwnStyle, shown.text, shown.typed)) {
    out.Add("interval", *text);
    controls_.set_interval_text(*text);
  } else {
    controls_.set_interval_text(shown.text);
  }
  controls_.SelectEntry(index);
  handle_style_chosen(*state_, controls_);
}

std::string Core::ChooseStyle(int index, const IntervalBox* box) {
  // The highest valid entry is one below the index an own style would get after the last one.
  // Choosing is refused while a square is being placed.
  const int last = StyleLibrary::OwnIndex(state_->styles->own().size()) - 1;
  if (index < 0 || index > last || placement_)
    return JsonObject().Add("error", "no such entry in the style list").str();
  return Run("", [&](JsonObject& out) { Select(index, box, out); });
}

std::string Core::LoadKeptStyles(const std::string& root) {
  return Run("", [&](JsonObject&) {
    // The root is kept even when loading reports damage: ReadAnimation needs it to store new own
    // styles.
    own_root_ = root;
    const std::string damaged = state_->styles->LoadOwn(root);
    if (!damaged.empty()) controls_.ShowInformation(damaged);
  });
}

std::string Core::ReadAnimation(const std::string& path, const std::string& name, bool still_means_folder) {
  return Run("", [&](JsonObject& out) {
    // Any earlier placing is dropped first, so a failure below leaves no square being placed and
    // the answer has no "placing".
    placement_.reset();
    import_.reset();
    if (own_root_.empty()) {
      controls_.ShowInformation(std::string(kOwnAnimationFailure) + "找不到保存自定义样式的文件夹");
      return;
    }
    auto import = std::make_unique<AnimationImport>(own_root_, name);
    std::string failure;
    if (!ReadUserAnimation(path, *import, &failure, still_means_folder)) {
      // The reader's own failure text wins; the import's is used only when the reader gave none.
      controls_.ShowInformation(kOwnAnimationFailure + (failure.empty() ? import->failure() : failure));
      return;
    }
    if (import->scaled()) {
      const std::string max = std::to_string(kOwnStyleMaxSide);
      controls_.ShowInformation("动图大于 " + max + " × " + max + " 像素，已从 " + std::to_string(import->source_width()) +
                                " × " + std::to_string(import->source_height()) + " 缩小为 " +
                                std::to_string(import->width()) + " × " + std::to_string(import->height()) + "。");
    }
    import_ = std::move(import);
    // Placing starts from the square the import's changes suggest; the page then adjusts it
    // through veldrin_place.
    placement_.emplace(import_->width(), import_->height(), import_->changes().SuggestSquare());
    out.AddRaw("placing", JsonObject()
                              .Add("width", import_->width())
                              .Add("height", import_->height())
                              .Add("frames", import_->frame_count())
                              .AddRaw("placed", PlacementJson(SquarePlacement::Grip::None))
                              .str());
  });
}

// Only left, top and width are sent, the square's height being its width. Call this only while
// placement_ is set.
std::string Core::PlacementJson(SquarePlacement::Grip grip) const {
  const QrRect& s = placement_->square();
  return JsonObject()
      .AddRaw("square", JsonNumbers({s.left, s.top, s.width}))
      .Add("caption", placement_->SizeText())
      .Add("grip", GripName(grip))
      .str();
}

// Not run through Run, so the answer has no messages or common members, only the placement. "grip"
// changes nothing: it reports the grip held, or else the one under the point, for the cursor.
// "end" and the keyboard steps report None.
std::string Core::Place(const std::string& op, int x, int y) {
  if (!placement_) return JsonObject().Add("error", "no square is being placed").str();
  SquarePlacement& p = *placement_;
  SquarePlacement::Grip grip = SquarePlacement::Grip::None;
  if (op == "grip") {
    grip = p.dragging() != SquarePlacement::Grip::None ? p.dragging() : p.GripAt(x, y, kReach);
  } else if (op == "begin") {
    grip = p.GripAt(x, y, kReach);
    p.Begin(grip, x, y);
  } else if (op == "drag") {
    p.DragTo(x, y);
    grip = p.dragging();
  } else if (op == "end") {
    p.End();
  } else if (op == "move") {
    p.MoveBy(x, y);
  } else if (op == "resize") {
    // The keyboard's resize is a drag of the bottom right corner along the diagonal, as the
    // pointer makes it: right and down make the square larger, left and up smaller.
    const QrRect& s = p.square();
    // For a square at left 10, top 10, width 20, the corner is (30, 30). A resize by (1, 0) gives
    // by = 1, a drag to (31, 31). A resize by (-1, -1) gives by = -2, a drag to (28, 28).
    const int cx = s.left + s.width, cy = s.top + s.height, by = x + y;
    p.Begin(SquarePlacement::Grip::BottomRight, cx, cy);
    p.DragTo(cx + by, cy + by);
    p.End();
  } else {
    return JsonObject().Add("error", "no such placing step").str();
  }
  return PlacementJson(grip);
}

std::string Core::PlaceConfirm(const IntervalBox* box) {
  return Run("", [&](JsonObject& out) {
    if (!placement_ || !import_) return;
    // The square is read before placement_ is reset, and the import is released on both outcomes.
    std::optional<OwnStyle> kept = import_->Keep(placement_->square());
    placement_.reset();
    if (!kept) {
      const std::string failure = import_->failure();
      import_.reset();
      controls_.ShowInformation("无法保存这个自定义样式：" + failure);
      return;
    }
    import_.reset();
    // AddOwn returns the new entry's index, which is selected as if the user had chosen it.
    const int index = state_->styles->AddOwn(std::move(*kept));
    out.Add("kept", index);
    Select(index, box, out);
  });
}

std::string Core::PlaceCancel() {
  return Run("", [&](JsonObject&) {
    placement_.reset();
    import_.reset();  // an import not kept leaves nothing behind
  });
}

std::string Core::RemoveChosenStyle(const std::string& answers, const IntervalBox* box) {
  return Run(answers, [&](JsonObject& out) {
    const int index = controls_.style_index();
    const OwnStyle* own = state_->styles->FindOwn(index);
    // A built-in entry gives no own style; removal is refused while placing.
    if (!own || placement_) return;
    const std::string question = "要删除自定义样式“" + own->name + "”吗？";
    // Asked before anything is removed, so a stop here changes nothing and the repeated call with
    // the answer does the removal.
    if (!controls_.AskQuestion(Controls::Question::RemoveOwnStyle, question)) return;
    std::string failure;
    if (!state_->styles->RemoveOwn(index, &failure)) {
      controls_.ShowInformation("无法删除这个自定义样式：" + failure);
      return;
    }
    out.Add("removed", index);
    // After a removal the list goes back to its first entry.
    Select(0, box, out);
  });
}

std::string Core::CheckStyle() {
  return Run("", [&](JsonObject& out) { out.Add("ok", CheckStyleChosen(*state_, controls_)); });
}

std::string Core::Import(const std::string& path, bool offered, const std::string& answers) {
  return Run(answers, [&](JsonObject&) {
    if (offered) {
      ImportOfferedQrFile(*state_, controls_, path);
    } else {
      // The path becomes the Open dialog's supplied name, so the handler's dialog confirms it as
      // if the user had picked it.
      controls_.SupplyFileName(Controls::Dialog::Open, path);
      handle_import_qr(*state_, controls_);
    }
  });
}

std::string Core::TextCode(const std::string& text, const std::string& level, const std::string& answers) {
  return Run(answers, [&](JsonObject& out) {
    if (!CheckStyleChosen(*state_, controls_)) return;
    // A level name ParseEcLevel does not know falls back to H, the dialog's default.
    const qr::EcLevel ec = qr::ParseEcLevel(level).value_or(qr::EcLevel::H);
    // The scratch folder is made once per core and reused for every text code.
    if (!codes_) codes_.emplace(files::ScratchFolder::MadeIn("", "veldrin-codes-"));
    MadeCode made = MakeTextCode(text, ec, RectForCode(), *codes_, "text-XXXXXX.png");
    switch (made.failure) {
      case MadeCode::Failure::None:
        break;
      case MadeCode::Failure::Code:
        // Said in the dialog, which stays open.
        out.Add("text_error", made.message);
        return;
      case MadeCode::Failure::Picture:
        out.Add("text_error", "不能生成二维码图片。");
        return;
      case MadeCode::Failure::Folder:
      case MadeCode::Failure::File:
        out.Add("text_error", "不能保存二维码图片：" + made.message);
        return;
    }
    // Only a made code reaches this point. The picture is then imported as if it were a QR file,
    // with its bytes already held.
    out.AddRaw("made", JsonObject()
                           .Add("width", made.width)
                           .Add("height", made.height)
                           .Add("version", made.version)
                           .Add("module_px", made.module_px)
                           .Add("level", qr::EcLevelName(ec))
                           .str());
    ImportQrFile(*state_, controls_, made.path, /*made_code=*/true, std::move(made.held));
  });
}

std::string Core::Generate(const std::string& answers) {
  // The GIF goes into a folder of its own, so that no file is ever at the name already: the
  // replace question does not come up, and is answered Yes should it.
  std::string with_replace = answers;
  // Answers that cannot be read are passed on unchanged, so Run reports their error.
  const std::optional<std::map<std::string, bool>> flags = ReadFlags(answers);
  if (flags) {
    std::map<std::string, bool> all = *flags;
    all["ReplaceFile"] = true;
    JsonObject joined;
    for (const auto& [name, yes] : all) joined.Add(name, yes);
    with_replace = joined.str();
  }
  return Run(with_replace, [&](JsonObject& out) {
    if (!saves_folder_) saves_folder_.emplace(files::ScratchFolder::MadeIn("", "veldrin-gifs-"));
    std::string error;
    if (!saves_folder_->Make(&error)) {
      out.Add("error", "不能建立保存动图的临时文件夹：" + error);
      return;
    }
    // saves_ counts up, giving each generation a fresh subfolder (1, 2, ...), so the download name
    // is never already taken.
    SaveFolder folder{saves_folder_->path() + "/" + std::to_string(++saves_)};
    std::error_code ec;
    std::filesystem::create_directory(folder.path, ec);
    controls_.SupplyFileName(Controls::Dialog::Save, folder.path + "/" + kDownloadName);

    // total stays 0 unless a style frame is chosen and its frames can be listed. done counts every
    // composed frame, even when on_frame is unset.
    int total = 0, done = 0;
    if (!state_->selected_style_frame.empty()) {
      FrameList frames;
      if (state_->styles->List(controls_, controls_.style_index(), frames)) total = static_cast<int>(frames.size());
    }
    struct FrameHook {
      BrowserControls& controls;
      // The callback captures done, total and this call's locals by reference, so it is cleared on
      // every exit before they go.
      ~FrameHook() { controls.on_frame_composed = nullptr; }
    } hook{controls_};
    controls_.on_frame_composed = [&](const Canvas& canvas) {
      ++done;
      if (!on_frame) return;
      int w = 0, h = 0;
      const std::vector<std::uint8_t> rgba = CanvasRgba(canvas, &w, &h);
      on_frame(done, total, rgba, w, h);
    };

    GenerationReport report;
    handle_generate(*state_, controls_, session_->gif_sink(), &report);
    // Only a saved GIF keeps its folder; otherwise SaveFolder removes it when the lambda ends.
    folder.keep = report.saved;
    const SavedCheck& check = report.check;
    out.Add("ran", report.ran)
        .Add("declined", report.declined)
        .Add("saved", report.saved)
        .Add("frames", report.frames)
        .Add("file", report.saved ? report.file_name : std::string())
        .Add("download_name", kDownloadName)
        .Add("readers", qr::Available())
        .AddRaw("check", JsonObject()
                             .Add("ran", check.ran)
                             .Add("frames", check.frames)
                             .Add("checked", check.checked)
                             .Add("read", check.read)
                             .Add("unchecked_from", check.unchecked_from)
                             .Add("unchecked", check.unchecked_note)
                             .AddRaw("failed", JsonNumbers(check.failed))
                             .Add("text", check.text)
                             .Add("seconds", check.seconds)
                             .str());
  });
}

std::string Core::PreviewStart() {
  return Run("", [&](JsonObject& out) {
    // An earlier preview is dropped before the new one starts; a failed start leaves none, and the
    // answer's "ok" is false.
    preview_.reset();
    preview_ = AnimationPreview::Start(*state_, controls_);
    out.Add("ok", preview_ != nullptr);
    if (preview_) out.Add("frames", static_cast<int>(preview_->frame_count()));
  });
}

std::string Core::PreviewNext() {
  return Run("", [&](JsonObject& out) {
    if (!preview_) return;
    // The delay ShowNext returns goes to the page as "delay". Without a preview the answer has
    // only the common members.
    out.Add("delay", preview_->ShowNext(controls_));
  });
}

std::string Core::PreviewStop() {
  return Run("", [&](JsonObject&) {
    if (!preview_) return;
    preview_->Stop(controls_);
    preview_.reset();
  });
}

// Not run through Run. pixels_ is reused, so the ptr from an earlier answer is no longer valid
// after this call. which 2 with no import gives 0 by 0 and length 0; any which other than 1 or 2
// gives the current canvas.
std::string Core::CanvasPixels(int which) {
  int w = 0, h = 0;
  if (which == 2) {
    pixels_.clear();
    if (import_) {
      w = import_->width();
      h = import_->height();
      const std::vector<std::uint32_t>& frame = import_->first_frame();
      pixels_.resize(frame.size() * 4);
      for (std::size_t i = 0; i < frame.size(); ++i) {
        pixels_[4 * i] = static_cast<std::uint8_t>(frame[i] >> 16);
        pixels_[4 * i + 1] = static_cast<std::uint8_t>(frame[i] >> 8);
        pixels_[4 * i + 2] = static_cast<std::uint8_t>(frame[i]);
        pixels_[4 * i + 3] = 0xFF;
      }
    }
  } else {
    pixels_ = CanvasRgba(which == 1 ? question_canvas_ : controls_.canvas(), &w, &h);
  }
  return JsonObject()
      .Add("width", w)
      .Add("height", h)
      .AddCount("ptr", reinterpret_cast<std::uintptr_t>(pixels_.data()))
      .AddCount("length", pixels_.size())
      .str();
}

}  // namespace veldrin::browser
