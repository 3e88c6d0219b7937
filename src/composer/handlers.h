// The three handlers of the composer, shared by every front end, and the program-wide values.
#pragma once

#include <cstdint>
#include <string>

#include "composer/controls.h"
#include "composer/qr_import.h"
#include "gif/gif_component.h"

namespace veldrin {

// The five program-wide values. Created after the GIF component is loaded, released at exit.
struct SharedState {
  std::string selected_style_frame;  // written only by handle_style_chosen
  std::string qr_image_path;         // written only by handle_import_qr
  GifRecords records;                // gif_maker, animation_info, frame_info
  // How many runs of handle_style_chosen have started. A run that finds a later one started
  // while it let events run leaves the preview to that later run.
  std::uint64_t style_runs = 0;
  QrImportInfo qr_info;              // what the last import read in its picture (qr_import.h)
  bool check_saved_gif = true;       // read the saved GIF back (benchmarks turn it off)

  void create();   // create_shared_state
  void release();  // release_shared_state
};

// What the last generation did (for the command-line tool, tests and benchmarks; the window
// ignores it).
struct GenerationReport {
  bool ran = false;          // got past the "没有选择样式" check
  bool declined = false;     // the user chose not to generate without a usable QR picture
  bool saved = false;        // Save reported success
  int frames = 0;            // AddFrame calls
  std::string file_name;     // the name handed to Save ("" when the dialog was cancelled)
  bool window_gone = false;  // stopped because the main window went away
  double component_seconds = 0;  // time spent inside the five GIF operations
  SavedCheck check;              // the read-back of the saved file
};

// Each handler reads control settings afresh at every use. When the main window goes away while a
// handler lets events run, the next read or write of a control's own setting throws WindowGone;
// the handler catches it, releases its locals and returns without touching controls again.
// Events are processed through Controls::process_pending_events (the 100 ms wait) and through the
// event pump of style_catalogue.h (the listing): a front end installs both with the same meaning.
void handle_style_chosen(SharedState& state, Controls& controls);
void handle_import_qr(SharedState& state, Controls& controls);
// The import of handle_import_qr once it has a file name: remembers `path` in qr_image_path,
// reads the code in it and draws the preview. Every way of bringing a picture in (the open
// dialog, paste, drag and drop, a code made from text) ends here. Shows "没有选择样式" and does
// nothing else when no usable style is chosen. `made_code`: the picture is a code this program
// made (centred on white at a whole module size, to be drawn 1:1): it is used whole, without
// asking whether to use only the code's part.
void import_qr_file(SharedState& state, Controls& controls, const std::string& path, bool made_code = false);
// Shows "没有选择样式" and returns false when no usable style is chosen; true otherwise.
bool check_style_chosen(const SharedState& state, Controls& controls);
void handle_generate(SharedState& state, Controls& controls, GifComponent& gif,
                     GenerationReport* report = nullptr);

// Helpers with their own rules, exposed for tests.
std::int32_t parse_frame_interval(const std::string& text);   // full-width forms, then strtol-like
// Appends ".gif" when the file-name part of `name` (after the last '/') does not contain it.
std::string with_gif_extension(const std::string& name);
// Waits `ms` milliseconds while processing events; never sleeps.
void timed_wait(Controls& controls, int ms);

}  // namespace veldrin
