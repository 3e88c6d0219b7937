#include "composer/handlers.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#if __has_include(<unistd.h>)
#include <cerrno>
#include <unistd.h>
#define VELDRIN_HAVE_ACCESS 1
#endif

#include "pictures/pictures.h"
#include "composer/frame_composer.h"
#include "composer/kept_behaviour.h"
#include "composer/style_catalogue.h"
#include "composer/unreadable_picture.h"
#include "files/atomic_file.h"

namespace veldrin {
namespace {

constexpr const char* kNoStyleMessage = "没有选择样式";
constexpr const char* kDoneMessage = "生成完成";
constexpr const char* kNoQrQuestion = "还没有导入二维码图片，仍要生成吗？";
constexpr int kStyleWaitMs = 100;

// The busy cursor while a generation works; the normal cursor on every way out.
class BusyCursor {
 public:
  explicit BusyCursor(Controls& controls) : controls_(controls) {}
  ~BusyCursor() { Off(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  void On() { Set(true); }
  void Off() { Set(false); }

 private:
  void Set(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    controls_.set_busy(busy);
  }
  Controls& controls_;
  bool busy_ = false;
};

// The style frames of a generation, each read and decoded on another core while the frame
// before it is composed and added. The pictures are the same as loading each in turn; only the
// waiting goes. A failure to load is the frame's empty picture, as before; running out of memory
// reaches the caller from Take.
class FramesAhead {
 public:
  FramesAhead(const StyleFrames& source, const FrameList& frames) : source_(source), frames_(frames) {
    for (std::size_t i = 0; i < kAhead; ++i) Start(i);
  }
  FramesAhead(const FramesAhead&) = delete;
  FramesAhead& operator=(const FramesAhead&) = delete;

  // Frame i, loaded; call with 0, 1, 2, ... in turn.
  pictures::LoadedPicture Take(std::size_t i) {
    std::future<pictures::LoadedPicture>& slot = next_[i % kAhead];
    pictures::LoadedPicture picture = slot.valid() ? slot.get() : source_.Load(frames_[i]);
    Start(i + kAhead);
    return picture;
  }

 private:
  // Frames loaded at a time. With one, composing spends much of the frame loop waiting: the
  // load of the next frame starts only when the current one is taken, and shares the cores with
  // composing and with the component's own work on the frames already added. Two keep a frame
  // in hand most of the time, at the memory of one more picture.
  static constexpr std::size_t kAhead = 2;

  void Start(std::size_t i) {
    if (i >= frames_.size()) return;
#if VELDRIN_NO_THREADS
    return;  // Take loads each frame itself, in the same order.
#endif
    try {
      next_[i % kAhead] =
          std::async(std::launch::async, [this, name = frames_[i]] { return source_.Load(name); });
    } catch (const std::system_error&) {
      // No thread to be had: Take loads the frame itself.
    }
  }

  const StyleFrames& source_;
  const FrameList& frames_;
  std::future<pictures::LoadedPicture> next_[kAhead];  // waited for when they go
};

// The declared animation size (kept: less-five).
std::int32_t LessFive(int size) {
  return static_cast<std::int32_t>(static_cast<double>(size) - kept::kDeclaredSizeMargin);
}

// Accumulates the time spent inside the GIF component.
class ComponentClock {
 public:
  explicit ComponentClock(double* seconds)
      : seconds_(seconds), start_(std::chrono::steady_clock::now()) {}
  ~ComponentClock() {
    if (seconds_)
      *seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  double* seconds_;
  std::chrono::steady_clock::time_point start_;
};

// Why a file could not be written at `name`: from the error number the writer failed with
// (`failure`, 0 when unknown) and from looking at what is there after Save failed.
std::string SaveFailureReason(const std::string& name, int failure) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(name);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (fs::is_directory(target, ec)) return "同名的文件夹已存在";
  if (files::IsRefusedLink(name)) return "这是别的用户放在共享文件夹里的符号链接，不会通过它写入";
  if (!fs::exists(dir, ec)) return "文件夹不存在";
  if (!fs::is_directory(dir, ec)) return "路径中有一部分不是文件夹";
  // Before the permission checks: a writable file in a folder this user may not write is
  // written in place, and a full disk is then the reason, not the folder.
  if (failure == ENOSPC || failure == EDQUOT || files::NoRoomLeft(dir.string())) return kDiskFullReason;
#ifdef VELDRIN_HAVE_ACCESS
  if (::access(dir.c_str(), W_OK) != 0)
    return errno == EROFS ? "文件夹所在的磁盘是只读的" : "没有写入该文件夹的权限";
  if (fs::exists(target, ec) && ::access(target.c_str(), W_OK) != 0)
    return errno == EROFS ? "文件所在的磁盘是只读的" : "文件是只读的";
#endif
  return "写入文件时出错";
}

std::string SaveFailureMessage(const std::string& name, int failure) {
  return "GIF文件未能保存：" + name + "\n原因：" + SaveFailureReason(name, failure) + "。";
}

// A file that saving would replace is at `name`: anything but a folder, a dangling symbolic
// link included. (Saving over a folder fails and says so.)
bool NameTaken(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  return fs::exists(fs::symlink_status(name, ec)) && !fs::is_directory(fs::status(name, ec));
}

// Asks for the output name with the save dialog and returns the name to write: the dialog's
// name with ".gif" appended where the rule says so; nullopt when nothing is to be saved. The
// dialog confirms replacing only the name it shows, so when ".gif" was appended and something
// is already at the longer name, the user is asked; No opens the dialog again with the name
// kept.
std::optional<std::string> ChooseSaveName(Controls& controls) {
  if (!controls.RunFileDialog(Controls::Dialog::Save)) return std::nullopt;
  for (;;) {
    const std::string confirmed = controls.dialog_file_name(Controls::Dialog::Save);
    if (confirmed.empty()) return std::nullopt;
    std::string name = WithGifExtension(confirmed);
    if (name == confirmed || !NameTaken(name)) return name;
    const std::string shown = std::filesystem::path(name).filename().string();
    if (controls.AskQuestion(Controls::Question::ReplaceFile, shown + " 已存在。\n要替换它吗？")) return name;
    if (!controls.RunFileDialog(Controls::Dialog::Save)) return std::nullopt;
  }
}

// Appends the one-byte form of a full-width character, or the character's own bytes.
void AppendNarrowed(std::string& out, std::uint32_t cp, const char* bytes, std::size_t len) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) {
    out.push_back(static_cast<char>(cp - 0xFEE0));
  } else if (cp == 0xFFE3) {
    out.push_back('~');
  } else if (cp == 0x3000) {
    out.push_back(' ');
  } else if (cp == 0x2605 || cp == 0x2606) {
    out.push_back('*');
  } else {
    out.append(bytes, len);
  }
}

// Replaces full-width forms by their one-byte characters, one UTF-8 character at a time. Bytes
// that do not form a valid character stay as they are.
std::string NarrowFullWidth(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    std::size_t len = 1;
    std::uint32_t cp = b;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07u;
    }
    bool valid = i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0u) != 0x80u) valid = false;
      else cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // Stray continuation bytes and overlong or out-of-range forms are not characters.
    static constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (len == 1 ? b >= 0x80 : !valid || cp < kMinimum[len] || cp > 0x10FFFF) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    AppendNarrowed(out, cp, text.data() + i, len);
    i += len;
  }
  return out;
}

// "生成完成", followed by a note naming the frames whose QR code did not read back from the
// saved file.
std::string DoneMessage(const SharedState& state, Controls& controls, const std::string& file_name,
                        int written, GenerationReport& out) {
  if (state.check_saved_gif)
    out.check = CheckSavedGif(file_name, state.qr_info, CurrentStyleRect(*state.styles, controls), out.frames, written);
  const std::string note = SavedCheckNote(out.check);
  return note.empty() ? std::string(kDoneMessage) : std::string(kDoneMessage) + "\n\n" + note;
}

}  // namespace

SharedState::SharedState(std::string program_directory, std::shared_ptr<const StyleFrames> style_frames)
    : program_dir(ProgramDirectoryText(std::move(program_directory))),
      styles(std::make_shared<StyleLibrary>(style_frames ? std::move(style_frames)
                                                         : std::make_shared<const StyleFolders>(program_dir))) {}

std::int32_t ParseFrameInterval(const std::string& text) {
  const std::string s = NarrowFullWidth(text);
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::uint32_t value = 0;  // wraps on overflow
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    value = value * 10u + static_cast<std::uint32_t>(s[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::string WithGifExtension(const std::string& name) {
  // Case-sensitive; UTF-8 never has an ASCII byte inside a longer character, so a bytewise
  // search cannot start a match inside one. A folder's name does not count: "my.gifs/fp" is
  // saved as "my.gifs/fp.gif".
  const std::size_t slash = name.rfind('/');
  const std::size_t file_part = slash == std::string::npos ? 0 : slash + 1;
  if (name.find(".gif", file_part) != std::string::npos) return name;
  return name + ".gif";
}

std::int32_t FrameDelayFor(const StyleFrames& styles, const std::string& frame, const std::string& interval_text) {
  const std::string narrowed = NarrowFullWidth(interval_text);
  const bool blank = narrowed.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
  if (blank) {
    if (const std::optional<std::int32_t> own = styles.FrameDelay(frame)) return *own;
  }
  return ParseFrameInterval(interval_text);
}

void TimedWait(Controls& controls, int ms) {
  if (ms <= 0) return;
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  // kept: wait-rounds
  for (;;) {
    for (int i = 0; i < kept::kWaitRoundsPerCheck; ++i) controls.ProcessPendingEvents();
    if (Clock::now() > end) return;
    for (int i = 0; i < kept::kWaitRoundsPerCheck; ++i) controls.ProcessPendingEvents();
  }
}

void handle_style_chosen(SharedState& state, Controls& controls) {
  FrameList frames;
  std::string style_warning;
  std::string listing_failure;
  const std::uint64_t run = ++state.style_runs;
  try {
    state.selected_style_frame.clear();
    controls.set_size_caption(kNoStyleSizeText);
    controls.canvas().Clear();

    if (controls.style_index() > 0) {
      const int choice = controls.style_index();
      state.styles->List(controls, choice, frames, &listing_failure);
      // Events run inside the listing and the wait. When the user made another choice meanwhile,
      // the run for that choice owns the preview (it has drawn it, or will when its event comes):
      // this run stops without drawing, so the canvas ends showing what the list shows.
      const auto superseded = [&] {
        return state.style_runs != run || controls.style_index() != choice;
      };
      if (superseded()) return;
      if (!frames.empty()) {
        const std::string& first = frames.front();
        // Loaded once for its size and its pixels; a bitmap the decoder refuses still gives the
        // size its headers state.
        pictures::SizedPicture frame = state.styles->LoadSized(first);
        // A user's own animation is shown whole: the drawing area, inside the control's border,
        // takes the frame's size.
        const std::optional<StyleShape> shape = state.styles->Shape(choice);
        const int border = shape && shape->keeps_frame_size && frame.width > 0 && frame.height > 0 ? 2 : 0;
        controls.canvas().set_width(frame.width + border);
        controls.canvas().set_height(frame.height + border);
        // Lets the repaint that the new size calls for run before the frame is drawn.
        TimedWait(controls, kStyleWaitMs);
        if (superseded()) return;
        controls.canvas().DrawPicture(frame.picture.get(), 0, 0);
        // A QR picture imported earlier goes into the new style's rectangle, as it will in the
        // GIF; whether it will read there is told once the caption is set.
        if (!state.qr_image_path.empty()) {
          const pictures::LoadedPicture qr = LoadImportedQr(state);
          const std::optional<pictures::Rendered> cropped = CroppedQrPicture(qr.get(), state.qr_info);
          if (const auto rect = CurrentStyleRect(*state.styles, controls)) {
            DrawQrPicture(controls.canvas(), qr.get(), cropped, *rect);
            style_warning = StyleWarning(
                state.qr_info,
                ReadInStyle(state.qr_info, frame.picture.get(), qr.get(), cropped, *rect,
                            controls.canvas().width(), controls.canvas().height()),
                *rect);
          }
        }
        frame.picture.reset();
        state.selected_style_frame = first;
      }
    }

    for (int style = 1; style <= 3; ++style) {  // kept: index-afresh
      if (controls.style_index() == style) {
        controls.set_size_caption(StyleSizeText(style));
        break;
      }
    }
    if (const int now = controls.style_index(); now >= kFirstOwnStyle) {
      if (const std::optional<StyleShape> shape = state.styles->Shape(now)) controls.set_size_caption(shape->size_text);
    }
    if (!listing_failure.empty()) controls.ShowInformation(listing_failure);
    if (!style_warning.empty()) controls.ShowInformation(style_warning);
  } catch (const WindowGone&) {
    // The window was closed while events ran; the frame list goes with this scope.
  }
}

bool CheckStyleChosen(const SharedState& state, Controls& controls) {
  if (!state.selected_style_frame.empty()) return true;
  controls.ShowInformation(kNoStyleMessage);
  return false;
}

void handle_import_qr(SharedState& state, Controls& controls) {
  try {
    if (!CheckStyleChosen(state, controls)) return;
    if (!controls.RunFileDialog(Controls::Dialog::Open)) return;
    const std::string chosen = controls.dialog_file_name(Controls::Dialog::Open);
    if (chosen.empty()) return;
    ImportQrFile(state, controls, chosen);
  } catch (const WindowGone&) {
    // The window was closed while the dialog was open.
  }
}

namespace {

// The import once the style is known to be chosen and the picture is loaded (or failed to load).
void ImportLoadedQr(SharedState& state, Controls& controls, const std::string& chosen, HeldPicture held,
                    const pictures::LoadedPicture& qr, bool made_code) {
  state.qr_image_path = chosen;
  state.qr_image_bytes = std::move(held);
  Canvas& canvas = controls.canvas();
  // The crop question shows the picture on the canvas while it is asked: the frame comes after.
  ExamineImportedQr(qr.get(), controls, &state.qr_info, !made_code);
  canvas.Clear();
  pictures::LoadedPicture frame = state.styles->Load(state.selected_style_frame);
  canvas.DrawPicture(frame.get(), 0, 0);
  controls.set_canvas_tooltip(CodeContentToolTip(state.qr_info));
  const std::optional<pictures::Rendered> cropped = CroppedQrPicture(qr.get(), state.qr_info);
  const auto rect = CurrentStyleRect(*state.styles, controls);
  if (rect) DrawQrPicture(canvas, qr.get(), cropped, *rect);
  if (!qr) {
    // The name stays remembered; the user learns now why no QR code shows.
    controls.ShowInformation(UnreadablePictureMessage(qr));
  } else {
    const StyleVerdict verdict =
        rect ? ReadInStyle(state.qr_info, frame.get(), qr.get(), cropped, *rect, canvas.width(), canvas.height())
             : StyleVerdict::NotChecked;
    frame.reset();
    WarnAboutImportedQr(state.qr_info, controls, verdict, rect);
  }
}

// Loads a picture offered for import: from its held bytes, or from the file.
pictures::LoadedPicture LoadOffered(const std::string& path, const HeldPicture& held) {
  return held ? pictures::LoadPicture(std::span<const std::uint8_t>(*held), pictures::QrPictureLimits())
              : pictures::LoadPicture(path, pictures::QrPictureLimits());
}

}  // namespace

pictures::LoadedPicture LoadImportedQr(const SharedState& state) {
  return LoadOffered(state.qr_image_path, state.qr_image_bytes);
}

void ImportQrFile(SharedState& state, Controls& controls, const std::string& chosen, bool made_code,
                  HeldPicture held) {
  try {
    if (!CheckStyleChosen(state, controls) || chosen.empty()) return;
    const pictures::LoadedPicture qr = LoadOffered(chosen, held);
    ImportLoadedQr(state, controls, chosen, std::move(held), qr, made_code);
  } catch (const WindowGone&) {
    // The window was closed while a question was open.
  }
}

void ImportOfferedQrFile(SharedState& state, Controls& controls, const std::string& path, HeldPicture held) {
  try {
    if (!CheckStyleChosen(state, controls) || path.empty()) return;
    const pictures::LoadedPicture qr = LoadOffered(path, held);
    if (!qr) {
      std::string message = UnreadablePictureMessage(qr);
      if (!state.qr_image_path.empty()) message += std::string("\n") + kCodeKeptNote;
      controls.ShowInformation(message);
      return;
    }
    ImportLoadedQr(state, controls, path, std::move(held), qr, /*made_code=*/false);
  } catch (const WindowGone&) {
    // The window was closed while a question was open.
  }
}

void handle_generate(SharedState& state, Controls& controls, GifSink& gif, GenerationReport* report) {
  GenerationReport local;
  GenerationReport& out = report ? *report : local;
  out = GenerationReport{};

  FrameList frames;
  // The byte set of the latest frame, made in the component's memory form (its head first) and
  // in the same memory each time.
  std::vector<std::uint8_t> frame_bytes;
  std::string file_name;
  try {
    if (state.selected_style_frame.empty()) {
      controls.ShowInformation(kNoStyleMessage);
      return;
    }
    out.ran = true;
    controls.set_generate_disabled(true);
    BusyCursor busy(controls);
    busy.On();

    const std::string interval_text = controls.interval_text();
    std::string listing_failure;
    if (!state.styles->List(controls, controls.style_index(), frames, &listing_failure)) {
      // No animation is begun: the file would be saved without the frames and look complete.
      out.unlisted = true;
      busy.Off();
      controls.ShowInformation(listing_failure);
      controls.set_generate_disabled(false);
      return;
    }

    // Without a QR picture the GIF would hold bare style frames: the user decides first.
    pictures::LoadedPicture qr = LoadImportedQr(state);
    if (!qr) {
      busy.Off();
      if (!controls.AskQuestion(Controls::Question::NoQrPicture, kNoQrQuestion)) {
        out.declined = true;
        controls.set_generate_disabled(false);
        return;
      }
      busy.On();
    }

    {
      ComponentClock clock(&out.component_seconds);
      gif.PrepareA();  // kept: prepare-twice
      gif.PrepareB();
    }
    // A user's own animation keeps its size: the drawing area's.
    const std::optional<StyleShape> shape = state.styles->Shape(controls.style_index());
    const bool keeps = shape && shape->keeps_frame_size;
    {
      const std::int32_t width = keeps ? controls.canvas().area_width() : LessFive(controls.canvas().width());
      const std::int32_t height = keeps ? controls.canvas().area_height() : LessFive(controls.canvas().height());
      ComponentClock clock(&out.component_seconds);
      gif.Begin(width, height);
    }

    const std::optional<pictures::Rendered> cropped = CroppedQrPicture(qr.get(), state.qr_info);
    FrameComposer composer(qr.get(), cropped);
    const std::size_t n = frames.size();
    FramesAhead ahead(*state.styles, frames);
    std::string unreadable_frame;  // why a frame of the user's own animation could not be read
    for (std::size_t i = 0; i < n; ++i) {
      Canvas& canvas = controls.canvas();
      {
        const pictures::LoadedPicture frame = ahead.Take(i);
        // A built-in style's frame that does not load draws nothing, as it always did; one of the
        // user's own animation stops the generation with the reason it failed for, rather than
        // end in a GIF without it, or in a save that fails for no reason given.
        if (!frame && keeps) {
          unreadable_frame = "无法读取样式的帧：" + frames[i] + "\n原因：" + ReasonInChinese(frame.error()) + "。";
          break;
        }
        composer.Compose(canvas, frame.get(), CurrentStyleRect(*state.styles, controls));
      }
      controls.FrameComposed();  // the frame shows now; a close request ends the generation
      canvas.GetPictureInto(frame_bytes, gif.frame_headroom());  // the previous frame's bytes go
      bool added = false;
      {
        ComponentClock clock(&out.component_seconds);
        added = gif.AddFrame(frame_bytes, FrameDelayFor(*state.styles, frames[i], interval_text));
      }
      // Only a frame the component took counts: the read-back expects that many.
      if (added) ++out.frames;
    }
    qr.reset();
    busy.Off();
    if (!unreadable_frame.empty()) {
      out.frames = 0;
      controls.ShowInformation(unreadable_frame);
      controls.set_generate_disabled(false);
      return;
    }

    if (std::optional<std::string> chosen = ChooseSaveName(controls)) {
      file_name = std::move(*chosen);
      out.file_name = file_name;
      // The read-back reads the file this save wrote, through a descriptor kept from the save:
      // another program saving to the same name meanwhile changes neither the verdict nor the
      // file it is about.
      int written = -1;
      int failure = 0;
      {
        ComponentClock clock(&out.component_seconds);
        out.saved = gif.Save(file_name, &written, &failure);
      }
      struct Closer {
        int fd;
        ~Closer() {
          if (fd >= 0) ::close(fd);
        }
      } closer{written};
      // Success is reported only when the file was written.
      controls.ShowInformation(out.saved ? DoneMessage(state, controls, file_name, written, out)
                                          : SaveFailureMessage(file_name, failure));
    }
    controls.set_generate_disabled(false);
  } catch (const WindowGone&) {
    out.window_gone = true;
    // The window was closed while events ran: stop here; the frame list, the byte set, the
    // pictures and the file name go with this scope.
  }
}

}  // namespace veldrin
