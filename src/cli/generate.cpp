// veldrin-cli generate --style N --qr FILE [--interval TEXT] -o OUT [--qr FILE -o OUT ...]
//
// Runs exactly what the window runs: the style is chosen in the drop-down list, each QR picture
// is imported through the open dialog and each GIF is generated with the save dialog answered
// with OUT. Message boxes go to standard error.
#include "cli/verbs.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "composer/handlers.h"
#include "composer/headless_controls.h"
#include "composer/qr_import.h"
#include "composer/session.h"
#include "composer/style_catalogue.h"
#include "gif/host/gif_component.h"
#include "qr/qr_reader.h"

namespace veldrin::cli {
namespace {

constexpr const char* kUsage =
    "usage: veldrin-cli generate --style N --qr FILE [--interval TEXT] [--crop auto|never] -o OUT\n"
    "                            [--qr FILE -o OUT ...]\n"
    "\n"
    "  --style N        the fingerprint style, 1 to 3\n"
    "  --qr FILE        the QR code picture (BMP, JPEG, PNG, GIF, ICO, CUR or PCX)\n"
    "  --interval TEXT  the frame interval box (default \"8\")\n"
    "  --crop auto|never when the QR code is only part of the picture (a screenshot, a card),\n"
    "                   use only the code's square (auto, the default) or the whole picture\n"
    "  -o OUT           the output name; \".gif\" is appended when OUT's file name does not\n"
    "                   contain it. An existing file of that name is replaced without asking\n"
    "                   (as cp does), once the new GIF is complete.\n"
    "\n"
    "Each --qr FILE -o OUT pair makes one GIF, in order, with the same style and interval.\n"
    "Each saved GIF is read back frame by frame and the QR code of every frame is read\n"
    "(\"checked: 30/30 frames read as TEXT\").\n"
    "Exit status: 0 every GIF saved (and every frame read back), 1 refused, not saved, a frame\n"
    "whose QR code does not read, or a result line lost, 2 bad arguments.\n";

struct Job {
  std::string qr;
  std::string out;
};

struct Options {
  int style = 0;
  bool crop = true;
  std::string interval = "8";
  std::vector<Job> jobs;
};

int UsageError(const std::string& what) { return usage_error("generate", kUsage, what); }

// The dialogs give full paths.
std::string FullPath(const std::string& path) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

bool ParseStyle(const std::string& text, int* style) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '3') return false;
  *style = text[0] - '0';
  return true;
}

// Returns 0 when the options are good, otherwise the exit code after the message.
int Parse(int argc, char** argv, Options* options, bool* help) {
  bool have_style = false, have_interval = false, have_crop = false;
  bool pending_qr = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return 0;
    }
    std::string value;
    bool missing = false;
    const auto option = [&](std::string_view name) { return take_option(name, argc, argv, i, value, missing); };
    if (option("--style")) {
      if (missing) return UsageError("--style needs a value");
      if (have_style) return UsageError("--style given twice");
      if (!ParseStyle(value, &options->style))
        return UsageError("--style must be 1, 2 or 3, not '" + value + "'");
      have_style = true;
    } else if (option("--crop")) {
      if (missing) return UsageError("--crop needs a value");
      if (have_crop) return UsageError("--crop given twice");
      if (value != "auto" && value != "never") return UsageError("--crop must be auto or never, not '" + value + "'");
      options->crop = value == "auto";
      have_crop = true;
    } else if (option("--interval")) {
      if (missing) return UsageError("--interval needs a value");
      if (have_interval) return UsageError("--interval given twice");
      options->interval = value;
      have_interval = true;
    } else if (option("--qr")) {
      if (missing) return UsageError("--qr needs a value");
      if (pending_qr) return UsageError("--qr " + options->jobs.back().qr + " has no -o OUT");
      if (value.empty()) return UsageError("--qr needs a file name");
      // The open dialog accepts only a file that exists; a FIFO or a device is no picture file.
      if (const std::string problem = picture_file_problem(value, false); !problem.empty())
        return UsageError("--qr " + value + ": " + problem);
      options->jobs.push_back({FullPath(value), {}});
      pending_qr = true;
    } else if (option("-o") || option("--output")) {
      const std::string name = arg.rfind("--output", 0) == 0 ? "--output" : "-o";
      if (missing) return UsageError(name + " needs a value");
      if (!pending_qr) return UsageError(name + " " + value + " must follow --qr FILE");
      if (value.empty()) return UsageError(name + " needs a file name");
      options->jobs.back().out = FullPath(value);
      pending_qr = false;
    } else {
      return UsageError("unknown argument '" + arg + "'");
    }
  }
  if (!have_style) return UsageError("--style is required");
  if (options->jobs.empty()) return UsageError("--qr FILE -o OUT is required");
  if (pending_qr) return UsageError("--qr " + options->jobs.back().qr + " has no -o OUT");
  return 0;
}

// What the import did with a picture that holds more than the code.
void PrintCrop(const QrImportInfo& info) {
  if (!info.cropped) return;
  std::printf("cropped: the QR code's square %dx%d at %d,%d (with its quiet zone) is used\n", info.width,
              info.height, info.left, info.top);
}

// One line on the read-back of the saved GIF; false when a frame that should read does not.
bool PrintCheck(const QrImportInfo& info, const SavedCheck& check) {
  if (!qr::Available()) {
    std::printf("checked: unavailable (built without ZXing-C++)\n");
    return true;
  }
  if (!check.ran) {
    std::printf("checked: skipped (%s)\n", info.checked ? "no QR code found in the picture" : "no QR picture");
    return true;
  }
  std::printf("checked: %d/%d frames read as %s\n", check.read, check.frames, check.text.c_str());
  if (check.failed.empty()) return true;
  std::string list;
  for (int n : check.failed) list += (list.empty() ? "" : ", ") + std::to_string(n);
  std::printf("checked: frames not read: %s\n", list.c_str());
  return false;
}

}  // namespace

int run_generate(int argc, char** argv, const StandardStreams& streams) {
  Options options;
  bool help = false;
  if (int code = Parse(argc, argv, &options, &help); code != 0) return code;
  if (help) {
    std::fputs(kUsage, stdout);
    if (!qr::Available())
      std::fputs("\nQR checks are unavailable in this build (no ZXing-C++): pictures and saved GIFs are not read.\n", stdout);
    return finish_stdout(streams, "veldrin-cli generate") ? kExitOk : kExitFailure;
  }

  // The component and the style frames come from the executable's own directory only; when it
  // cannot be found, nothing is loaded.
  const std::unique_ptr<Session> session = Session::start(
      executable_directory(), [] { std::fprintf(stderr, "%s\n", kComponentMissingText); });
  if (!session) return kExitFailure;
  SharedState& state = session->state();

  int exit_code = kExitOk;
  HeadlessControls controls;
  controls.on_information = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  // Asking for a GIF on the command line is the answer to the window's questions: a QR file
  // that cannot be read still gives a GIF of the bare style frames (the question is printed
  // as a warning), and -o replaces an existing file without asking, as cp does. Whether only
  // the code's square of a larger picture is used is --crop's to say.
  controls.on_question = [&controls, crop = options.crop](const std::string& text) {
    if (text == kCropQuestion) {
      controls.answer_question(crop);
      return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    controls.answer_question(true);
  };
  controls.set_interval_text(options.interval);

  controls.select_entry(options.style);
  handle_style_chosen(state, controls);

  for (const Job& job : options.jobs) {
    controls.clear_dialog_answers();
    controls.answer_dialog(Controls::Dialog::Open, job.qr);
    handle_import_qr(state, controls);
    PrintCrop(state.qr_info);

    controls.answer_dialog(Controls::Dialog::Save, job.out);
    GenerationReport report;
    handle_generate(state, controls, session->gif(), &report);
    if (report.saved) {
      std::printf("%s\t%d frames\n", report.file_name.c_str(), report.frames);
      if (!PrintCheck(state.qr_info, report.check)) exit_code = kExitFailure;
      // The result lines are the caller's record of what was written: losing them is a failure.
      if (!finish_stdout(streams, "veldrin-cli generate")) exit_code = kExitFailure;
    } else {
      exit_code = kExitFailure;
    }
  }
  return exit_code;  // the controls go, then the session shuts down
}

}  // namespace veldrin::cli
