// The three handlers of the composer, shared by every front end, and the program-wide values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "composer/controls.h"
#include "composer/qr_import.h"
#include "composer/style_frames.h"
#include "composer/style_library.h"
#include "gif/host/gif_component.h"
#include "gif/host/gif_sink.h"

namespace veldrin {

// The five program-wide values and what the handlers need beside them. The Session constructs
// them after the GIF component is loaded and destroys them before it is unloaded. Members are destroyed in the reverse of their order here, which
// releases selected_style_frame, then qr_image_path, then the records.
// The bytes of a QR picture the program holds itself: picture data that was pasted or dropped,
// a code made from text. Its file in the cache folder is only a copy; the picture is always read
// from these bytes, so that nothing done to that file between the import and the generation
// changes the code that goes into the GIF.
using HeldPicture = std::shared_ptr<const std::vector<std::uint8_t>>;

struct SharedState {
  // `styles`: where the built-in styles' frames come from; the style folders of the program
  // directory when not given.
  explicit SharedState(std::string program_directory, std::shared_ptr<const StyleFrames> styles = nullptr);
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // The executable's directory (ProgramDirectoryText: no trailing separator). The style
  // directories are found under it.
  const std::string program_dir;
  // Every style and its frames: the built-in ones (the style folders under program_dir, or
  // frames held in memory) and the user's own animations.
  const std::shared_ptr<StyleLibrary> styles;
  // What the last import read in its picture (qr_import.h).
  QrImportInfo qr_info;
  // How many runs of handle_style_chosen have started. A run that finds a later one started
  // while it let events run leaves the preview to that later run.
  std::uint64_t style_runs = 0;
  bool check_saved_gif = true;       // read the saved GIF back (benchmarks turn it off)

  GifRecords records;                // gif_maker, animation_info, frame_info
  std::string qr_image_path;         // written only by ImportQrFile
  HeldPicture qr_image_bytes;        // set with qr_image_path when the program holds the bytes
  std::string selected_style_frame;  // written only by handle_style_chosen
};

// What the last generation did (for the command-line tool, tests and benchmarks; the window
// ignores it).
struct GenerationReport {
  bool ran = false;          // got past the "没有选择样式" check
  bool declined = false;     // the user chose not to generate without a usable QR picture
  bool unlisted = false;     // the style's frames could not be listed (the user was told why)
  bool saved = false;        // Save reported success
  int frames = 0;            // frames the component took (AddFrame answered true)
  std::string file_name;     // the name handed to Save ("" when the dialog was cancelled)
  bool window_gone = false;  // stopped because the main window went away
  double component_seconds = 0;  // time spent inside the five GIF operations
  SavedCheck check;              // the read-back of the saved file
};

// Each handler reads control settings afresh at every use. When the main window goes away while a
// handler lets events run, the next read or write of a control's own setting throws WindowGone;
// the handler catches it, releases its locals and returns without touching controls again.
// Events are processed through Controls::ProcessPendingEvents only (the frame listing and the
// 100 ms wait).
void handle_style_chosen(SharedState& state, Controls& controls);
void handle_import_qr(SharedState& state, Controls& controls);
// The import of handle_import_qr once it has a file name: remembers `path` in qr_image_path,
// reads the code in it and draws the preview. Every way of bringing a picture in (the open
// dialog, paste, drag and drop, a code made from text) ends here. Shows "没有选择样式" and does
// nothing else when no usable style is chosen. `made_code`: the picture is a code this program
// made (centred on white at a whole module size, to be drawn 1:1): it is used whole, without
// asking whether to use only the code's part.
// `held`: the picture's bytes when the program holds them (`path` names their copy on disk).
void ImportQrFile(SharedState& state, Controls& controls, const std::string& path, bool made_code = false,
                  HeldPicture held = nullptr);
// The import of a picture offered by paste or drop: as ImportQrFile, except that a file that
// does not load as a picture changes nothing. Its message is shown, and the code imported before
// (its name, its preview, what was read from it) stays, with a line saying so. The open dialog,
// where the user picked the file, keeps ImportQrFile's behaviour.
void ImportOfferedQrFile(SharedState& state, Controls& controls, const std::string& path,
                         HeldPicture held = nullptr);
// The imported QR picture: from the held bytes when there are any, else from qr_image_path.
pictures::LoadedPicture LoadImportedQr(const SharedState& state);
// The line added to the message of an offered picture that could not be read, when a code had
// been imported before.
inline constexpr const char* kCodeKeptNote = "已导入的二维码保持不变。";
// The reason a failed save gives when the disk holding the file has no room left.
inline constexpr const char* kDiskFullReason = "磁盘已满";
// Shows "没有选择样式" and returns false when no usable style is chosen; true otherwise.
bool CheckStyleChosen(const SharedState& state, Controls& controls);
// Generation sends the animation to `gif`: the loaded component (Session::gif_sink) in the
// program.
void handle_generate(SharedState& state, Controls& controls, GifSink& gif, GenerationReport* report = nullptr);

// Helpers with their own rules, exposed for tests.
std::int32_t ParseFrameInterval(const std::string& text);   // full-width forms, then strtol-like
// The delay of a frame: the interval box's, unless the frame has a delay of its own (a user's
// animation) and the box is left empty (spaces only).
std::int32_t FrameDelayFor(const StyleFrames& styles, const std::string& frame, const std::string& interval_text);
// Appends ".gif" when the file-name part of `name` (after the last '/') does not contain it.
std::string WithGifExtension(const std::string& name);
// Waits `ms` milliseconds while processing events; never sleeps.
void TimedWait(Controls& controls, int ms);

}  // namespace veldrin
