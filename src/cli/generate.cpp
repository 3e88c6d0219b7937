// veldrin-cli generate --style N --qr FILE [--interval N] -o OUT [--qr FILE -o OUT ...]
// veldrin-cli generate --style N --text TEXT [--level L|M|Q|H] -o OUT [--text TEXT -o OUT ...]
// veldrin-cli generate --style-file ANIM [--square X,Y,SIDE] --qr FILE -o OUT ...
//
// Runs exactly what the window runs: the style is chosen in the drop-down list, each QR picture
// is imported through the open dialog (a code made from text as the window's text dialog makes
// it) and each GIF is generated with the save dialog answered with OUT. Message boxes go to
// standard error.
#include "cli/verbs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "composer/animation_import.h"
#include "composer/frame_composer.h"
#include "composer/handlers.h"
#include "composer/own_styles.h"
#include "composer/printable_text.h"
#include "composer/headless_controls.h"
#include "composer/qr_import.h"
#include "composer/session.h"
#include "composer/square_placement.h"
#include "composer/unreadable_picture.h"
#include "composer/style_catalogue.h"
#include "composer/text_code.h"
#include "files/scratch_folder.h"
#include "files/executable_directory.h"
#include "gif/host/gif_component.h"
#ifdef __EMSCRIPTEN__
#include "gif/component/linked.h"
#endif
#include "pictures/file_bytes.h"
#include "qr/qr_reader.h"
#include "qr/qr_writer.h"

namespace veldrin::cli {
namespace {

constexpr const char* kUsage =
    "usage: veldrin-cli generate --style N --qr FILE [--interval N] [--crop auto|never]\n"
    "                            [--allow-no-code] -o OUT\n"
    "                            [--qr FILE -o OUT ...]\n"
    "       veldrin-cli generate --style N --text TEXT [--level L|M|Q|H] [--interval N] -o OUT\n"
    "                            [--text TEXT -o OUT ...]\n"
    "       veldrin-cli generate --style-file ANIM [--square X,Y,SIDE] (--qr FILE | --text TEXT)\n"
    "                            ... -o OUT\n"
    "\n"
    "  --style N        the fingerprint style, 1 to 3\n"
    "  --style-file ANIM  instead of --style: the user's own animation as the style: a GIF, APNG\n"
    "                   or animated WebP file, or a folder of still pictures (taken in natural\n"
    "                   name order), or the name of a kept style (see veldrin-cli styles). The GIF\n"
    "                   keeps the animation's size (scaled down to at most 1000 x 1000) and each\n"
    "                   frame's own delay unless --interval is given\n"
    "  --square X,Y,SIDE  with an animation file or folder: the code's square on the frames (the\n"
    "                   kept size), its top-left corner and side in pixels: inside the frames,\n"
    "                   SIDE at least 21 (or the frames' shorter side); without it, the\n"
    "                   suggested square: the largest square that does not move, or the centred\n"
    "                   60 % of the shorter side\n"
    "  --qr FILE        the QR code picture (BMP, JPEG, PNG, GIF, WebP, ICO, CUR or PCX)\n"
    "  --text TEXT      instead of --qr: a code made from TEXT (UTF-8), as \"由文字生成二维码\"\n"
    "                   makes it: the size of the style's QR rectangle, drawn 1:1 at a whole\n"
    "                   number of pixels per module (see veldrin-cli qr --help)\n"
    "  --level L|M|Q|H  the error correction of codes made from text (default H)\n"
    "  --interval N     the time each frame is shown, in hundredths of a second: a whole number\n"
    "                   from 0 to 65535 (default 8)\n"
    "  --crop auto|never when the QR code is only part of the picture (a screenshot, a card),\n"
    "                   use only the code's square (auto, the default) or the whole picture\n"
    "  --allow-no-code  make the GIF even when no QR code is read in the picture (an artistic\n"
    "                   code the readers cannot decode); without it such a picture writes\n"
    "                   nothing and the exit status is 1. A file that is not a readable picture\n"
    "                   writes nothing with or without it.\n"
    "  -o OUT           the output file's name (not a folder); \".gif\" is appended when OUT's\n"
    "                   file name does not contain it. As cp does, an existing file of that name\n"
    "                   is replaced without asking, once the new GIF is complete (\"replaced\n"
    "                   existing OUT\" on standard error), and a file this user may not write\n"
    "                   (write-protected) is refused: nothing is made for it, exit status 1.\n"
    "                   Root may write any file and replaces it, as cp does for root.\n"
    "  --qr -           read the QR picture from standard input (once per command)\n"
    "  -o -             write the GIF to standard output (once per command; not to a terminal);\n"
    "                   every message then goes to standard error. The GIF is read back before\n"
    "                   its bytes are written out.\n"
    "\n"
    "Each --qr FILE -o OUT (or --text TEXT -o OUT) pair makes one GIF, in order, with the same\n"
    "style and interval; --qr and --text are not mixed in one command.\n"
    "The code's text is printed first (\"read: TEXT\", control characters escaped). Warnings go to\n"
    "standard error: a code that neither reader (ZXing-C++, zbar) reads in the style's first\n"
    "frame, or that reads there but not in the frame shrunk to half its size, as a chat program\n"
    "shows it. Each saved GIF is read back frame by frame and the QR code of every frame is read\n"
    "(\"checked: 30/30 frames read as TEXT\"); a frame reads when either reader reads the text.\n"
    "Every GIF this program makes is read back whole; where a budget still stops the read-back, a\n"
    "line \"checked: 第 N 帧起未检查：…\" says so, and those frames count neither as read nor as failed.\n"
    "Exit status: 0 every GIF saved (and every frame read back), 1 refused (no QR code read in\n"
    "the picture, not a readable picture, or a write-protected OUT), not saved, a frame whose QR\n"
    "code does not read, or a result line lost, 2 bad arguments.\n";

struct Job {
  std::string qr;    // the picture file, or (from_text) the text
  std::string out;
  bool from_text = false;
  bool from_stdin = false;  // --qr -: the picture comes from standard input
  bool to_stdout = false;   // -o -: the GIF goes to standard output
};

// The private folder of a run, in the system's temporary folder.
constexpr const char* kScratchPrefix = "veldrin-cli-";
constexpr long long kStaleScratchSeconds = 24 * 60 * 60;

// "-" for --qr and -o: standard input and standard output.
constexpr const char* kStandardStream = "-";

struct Options {
  int style = 0;
  std::string style_file;          // --style-file: an animation, a folder, or a kept style's name
  std::optional<QrRect> square;    // --square
  bool crop = true;
  bool allow_no_code = false;
  qr::EcLevel level = qr::EcLevel::H;
  std::string interval = "8";
  std::vector<Job> jobs;
  bool gif_to_stdout = false;  // then every line meant for standard output goes to standard error
};

constexpr const char* kWho = "veldrin-cli generate";

int BadArgument(const std::string& what) { return UsageError("generate", what); }

// The last --qr FILE or --text TEXT, as given.
std::string Pending(const Options& options) {
  const Job& job = options.jobs.back();
  return (job.from_text ? "--text " : "--qr ") + job.qr;
}

// What to say when the scratch folder did not take a file: that there is no folder, or the
// reason the file could not be written.
std::string ScratchFailure(const files::ScratchFolder& scratch, const std::string& error) {
  return scratch.path().empty() ? "no temporary folder" : error;
}

// Makes the code for `text` in the style's QR rectangle as a PNG file in the scratch folder; its
// path, or empty after the reason on standard error.
std::string MakeTextCode(const std::string& text, qr::EcLevel level, const QrRect& rect, files::ScratchFolder& scratch,
                         int n, std::FILE* report) {
  const MadeCode made = veldrin::MakeTextCode(text, level, rect, scratch, "text-" + std::to_string(n) + ".png");
  switch (made.failure) {
    case MadeCode::Failure::None:
      std::fprintf(report, "made: %dx%d, version %d, %d px per module, level %s\n", made.width, made.height,
                   made.version, made.module_px, qr::EcLevelName(level));
      return made.path;
    case MadeCode::Failure::Code:
      std::fprintf(stderr, "%s\n", EscapeControlsInMessage(made.message).c_str());
      return {};
    case MadeCode::Failure::Picture:
    case MadeCode::Failure::Folder:
    case MadeCode::Failure::File:
      break;
  }
  const std::string reason = made.failure == MadeCode::Failure::Picture ? "" : ScratchFailure(scratch, made.message);
  std::fprintf(stderr, "veldrin-cli generate: the code could not be written: %s\n",
               EscapeControlsInMessage(reason).c_str());
  return {};
}

// Standard input, written into the scratch folder for the open dialog to give; its path, or
// empty after the reason on standard error. It is read as a picture file is: once its first
// bytes show no known picture kind, only they are kept (the import then says what they are not),
// nothing past the size a header declares is read, and more than a picture file may hold is
// refused.
std::string StdinToFile(files::ScratchFolder& scratch) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t cap = pictures::kMaxFileBytes;
  bool kind_known = false;
  for (;;) {
    // Small reads until the kind is known, so that no more than its first bytes are taken from a
    // stream of something else.
    const std::size_t want = kind_known ? sizeof chunk : pictures::kSniffBytes - bytes.size();
    const std::size_t got = std::fread(chunk, 1, want, stdin);
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > pictures::kMaxFileBytes) {
      std::fprintf(stderr, "veldrin-cli generate: standard input: larger than a picture file may be\n");
      return {};
    }
    if (!kind_known && bytes.size() >= pictures::kSniffBytes) {
      kind_known = true;
      cap = pictures::DeclaredFileBytes(bytes);
      if (cap == 0) break;
    }
    if (cap < pictures::kMaxFileBytes && bytes.size() >= cap) {
      bytes.resize(cap);
      break;
    }
    if (got < want) break;
  }
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "veldrin-cli generate: standard input: %s\n", std::strerror(errno));
    return {};
  }
  std::string error;
  const std::string path = scratch.Write("stdin", bytes, &error);
  if (!path.empty()) return path;
  std::fprintf(stderr, "veldrin-cli generate: standard input could not be kept: %s\n",
               EscapeControlsInMessage(ScratchFailure(scratch, error)).c_str());
  return {};
}

// Copies the saved GIF, the very file that was read back, to standard output.
bool FileToStdout(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "veldrin-cli generate: %s: %s\n", EscapeControls(path).c_str(), std::strerror(errno));
    return false;
  }
  std::uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, in);
    if (got > 0 && std::fwrite(chunk, 1, got, stdout) != got) ok = false;
    if (got < sizeof chunk || !ok) break;
  }
  ok = ok && !std::ferror(in);
  std::fclose(in);
  return ok;
}

// The dialogs give full paths.
std::string FullPath(const std::string& path) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

// "X,Y,SIDE": three whole numbers within int's range. Where the square may lie is told once the
// frames are read (SquareFitsFrame).
bool ParseSquare(const std::string& text, QrRect* square) {
  int v[3] = {};
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    const std::size_t comma = k < 2 ? text.find(',', start) : text.size();
    if (comma == std::string::npos) return false;
    if (!ParseInt(std::string_view(text).substr(start, comma - start), v[k])) return false;
    start = comma + 1;
  }
  *square = QrRect{v[0], v[1], v[2], v[2]};
  return true;
}

bool ParseStyle(const std::string& text, int* style) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '3') return false;
  *style = text[0] - '0';
  return true;
}

// Returns 0 when the options are good, otherwise the exit code after the message.
int Parse(int argc, char** argv, Options* options, bool* help) {
  bool have_style = false, have_interval = false, have_crop = false, have_level = false;
  bool have_qr = false, have_text = false;
  bool pending_qr = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return 0;
    }
    std::string value;
    bool missing = false;
    const auto option = [&](std::string_view name) { return TakeOption(name, argc, argv, i, value, missing); };
    if (option("--style-file")) {
      if (missing) return BadArgument("--style-file needs a value");
      if (have_style) return BadArgument(options->style_file.empty() ? "--style and --style-file cannot be used together"
                                                                     : "--style-file given twice");
      if (value.empty()) return BadArgument("--style-file needs a file, a folder or a kept style's name");
      options->style_file = value;
      have_style = true;
    } else if (option("--square")) {
      if (missing) return BadArgument("--square needs a value");
      if (options->square) return BadArgument("--square given twice");
      QrRect square{};
      if (!ParseSquare(value, &square))
        return BadArgument("--square must be X,Y,SIDE (three whole numbers), not '" + value + "'");
      options->square = square;
    } else if (option("--style")) {
      if (missing) return BadArgument("--style needs a value");
      if (have_style) return BadArgument(options->style_file.empty() ? "--style given twice"
                                                                     : "--style and --style-file cannot be used together");
      if (!ParseStyle(value, &options->style))
        return BadArgument("--style must be 1, 2 or 3, not '" + value + "'");
      have_style = true;
    } else if (option("--crop")) {
      if (missing) return BadArgument("--crop needs a value");
      if (have_crop) return BadArgument("--crop given twice");
      if (value != "auto" && value != "never") return BadArgument("--crop must be auto or never, not '" + value + "'");
      options->crop = value == "auto";
      have_crop = true;
    } else if (arg == "--allow-no-code") {
      options->allow_no_code = true;
    } else if (option("--interval")) {
      if (missing) return BadArgument("--interval needs a value");
      if (have_interval) return BadArgument("--interval given twice");
      // Not the window's box, which reads "abc" as 0 and "-5" as 65531: a number or nothing.
      int hundredths = 0;
      if (!ParseInterval(value, hundredths))
        return BadArgument("--interval must be a whole number of hundredths of a second from 0 to " +
                           std::to_string(kMaxInterval) + ", not '" + value + "'");
      options->interval = std::to_string(hundredths);
      have_interval = true;
    } else if (option("--level")) {
      if (missing) return BadArgument("--level needs a value");
      if (have_level) return BadArgument("--level given twice");
      const std::optional<qr::EcLevel> level = qr::ParseEcLevel(value);
      if (!level) return BadArgument("--level must be L, M, Q or H, not '" + value + "'");
      options->level = *level;
      have_level = true;
    } else if (option("--text")) {
      if (missing) return BadArgument("--text needs a value");
      if (have_qr) return BadArgument("--qr and --text cannot be used together");
      if (pending_qr) return BadArgument(Pending(*options) + " has no -o OUT");
      if (value.empty()) return BadArgument("--text needs a text");
      options->jobs.push_back({value, {}, true});
      pending_qr = have_text = true;
    } else if (option("--qr")) {
      if (missing) return BadArgument("--qr needs a value");
      if (have_text) return BadArgument("--qr and --text cannot be used together");
      if (pending_qr) return BadArgument(Pending(*options) + " has no -o OUT");
      if (value.empty()) return BadArgument("--qr needs a file name");
      const bool from_stdin = value == kStandardStream;
      for (const Job& job : options->jobs)
        if (from_stdin && job.from_stdin) return BadArgument("--qr - (standard input) given twice");
      if (from_stdin && isatty(STDIN_FILENO))
        return BadArgument("--qr -: standard input is a terminal, not a picture");
      options->jobs.push_back({value, {}, false, from_stdin});
      pending_qr = have_qr = true;
    } else if (option("-o") || option("--output")) {
      const std::string name = arg.rfind("--output", 0) == 0 ? "--output" : "-o";
      if (missing) return BadArgument(name + " needs a value");
      if (!pending_qr) return BadArgument(name + " " + value + " must follow --qr FILE or --text TEXT");
      if (value.empty()) return BadArgument(name + " needs a file name");
      if (const std::string problem = value == kStandardStream ? "" : OutputNameProblem(value); !problem.empty())
        return BadArgument(name + " " + value + ": " + problem + "; give the GIF's file name");
      if (value == kStandardStream) {
        if (options->gif_to_stdout) return BadArgument(name + " - (standard output) given twice");
        if (isatty(STDOUT_FILENO)) return BadArgument(name + " -: standard output is a terminal; redirect it to a file");
        options->gif_to_stdout = options->jobs.back().to_stdout = true;
      } else {
        options->jobs.back().out = FullPath(value);
      }
      pending_qr = false;
    } else {
      return BadArgument("unknown argument '" + arg + "'");
    }
  }
  if (!have_style) return BadArgument("--style (or --style-file) is required");
  if (options->square && options->style_file.empty()) return BadArgument("--square goes with --style-file");
  // An animation of one's own keeps its frames' delays unless an interval is given.
  if (!options->style_file.empty() && !have_interval) options->interval.clear();
  if (options->jobs.empty()) return BadArgument("--qr FILE -o OUT (or --text TEXT -o OUT) is required");
  if (pending_qr) return BadArgument(Pending(*options) + " has no -o OUT");
  if (have_level && !have_text) return BadArgument("--level goes with --text");
  // Checked once every argument is known, so that a mix of --qr and --text is named as such.
  for (Job& job : options->jobs) {
    if (job.from_text || job.from_stdin) continue;
    // The open dialog accepts only a file that exists; a FIFO or a device is no picture file.
    if (const std::string problem = PictureFileProblem(job.qr, false); !problem.empty())
      return BadArgument("--qr " + job.qr + ": " + problem);
    job.qr = FullPath(job.qr);
  }
  return 0;
}

// What the import did with a picture that holds more than the code.
void PrintCrop(const QrImportInfo& info, std::FILE* report) {
  if (!info.cropped) return;
  std::fprintf(report, "cropped: the QR code's square %dx%d at %d,%d (with its quiet zone) is used\n", info.width,
              info.height, info.left, info.top);
}

// What a job's messages call its picture and its output.
std::string PictureName(const Job& job) {
  return job.from_text ? "the code made from --text" : job.from_stdin ? "standard input" : EscapeControls(job.qr);
}
std::string OutputName(const Job& job) {
  return job.to_stdout ? "standard output" : EscapeControls(WithGifExtension(job.out));
}

// False, after saying why on standard error, when no GIF should be made of this QR picture: it
// could not be read as a picture (whatever the options), or neither reader found a code in it
// and --allow-no-code was not given. Without readers in the build a picture is all that can be
// told, and the GIF is made as the window would make it.
bool HasCode(const SharedState& state, const Job& job, const Options& options, std::FILE* report) {
  const QrImportInfo& info = state.qr_info;
  if (info.found) {
    std::fprintf(report, "read: %s\n", EscapeControls(info.text).c_str());
    return true;
  }
  if (!info.checked) {
    // The readers never saw a picture: either there is none, or the build has no readers.
    const pictures::LoadedPicture picture = LoadImportedQr(state);
    if (!picture) {
      std::fprintf(stderr, "%s: %s: not a readable picture (%s); %s not written\n", kWho, PictureName(job).c_str(),
                   ReasonInEnglish(picture.error()).c_str(), OutputName(job).c_str());
      return false;
    }
  }
  if (!qr::Available() || options.allow_no_code) return true;
  std::fprintf(stderr, "%s: %s: no QR code read in the picture; %s not written (--allow-no-code makes it anyway)\n",
               kWho, PictureName(job).c_str(), OutputName(job).c_str());
  return false;
}

// One line on the read-back of the saved GIF; false when a frame that should read does not.
bool PrintCheck(const QrImportInfo& info, const SavedCheck& check, std::FILE* report) {
  if (!qr::Available()) {
    std::fprintf(report, "checked: unavailable (built without ZXing-C++ and zbar)\n");
    return true;
  }
  if (!check.ran) {
    std::fprintf(report, "checked: skipped (%s)\n", info.checked ? "no QR code found in the picture" : "no QR picture");
    return true;
  }
  // Frames a budget left unchecked are neither read nor failed: they are named on a line of their own.
  const int judged = check.unchecked_from > 0 ? check.unchecked_from - 1 : check.frames;
  std::fprintf(report, "checked: %d/%d frames read as %s\n", check.read, judged, EscapeControls(check.text).c_str());
  if (!check.failed.empty()) {
    std::string list;
    for (int n : check.failed) list += (list.empty() ? "" : ", ") + std::to_string(n);
    std::fprintf(report, "checked: frames not read: %s\n", list.c_str());
  }
  if (!check.unchecked_note.empty()) std::fprintf(report, "checked: %s\n", check.unchecked_note.c_str());
  return check.failed.empty();
}

// The drop-down index of the --style-file style, made ready in the state's style library: an
// animation file or folder brought in (into the scratch folder, for this run only), or a kept
// style found by its name or its folder's name. -1 after the reason on standard error, with
// *exit_code set.
int OwnStyleEntry(SharedState& state, const Options& options, files::ScratchFolder& scratch, std::FILE* report,
                  int* exit_code) {
  namespace fs = std::filesystem;
  const std::string& given = options.style_file;
  const std::string shown = EscapeControls(given);
  std::error_code ec;
  if (fs::exists(given, ec)) {
    std::string error;
    if (!scratch.Make(&error)) {
      std::fprintf(stderr, "veldrin-cli generate: no temporary folder: %s\n", EscapeControlsInMessage(error).c_str());
      *exit_code = kExitFailure;
      return -1;
    }
    const fs::path full = fs::path(FullPath(given));
    const std::string name = (full.has_filename() ? full : full.parent_path()).filename().string();
    AnimationImport import(scratch.path(), name);
    std::string failure;
    // A still picture named here is one frame; a folder is named as a folder.
    if (!ReadUserAnimation(full.string(), import, &failure, /*still_means_folder=*/false)) {
      std::fprintf(stderr, "veldrin-cli generate: --style-file %s: %s\n", shown.c_str(),
                   EscapeControlsInMessage(failure).c_str());
      *exit_code = kExitFailure;
      return -1;
    }
    if (import.scaled())
      std::fprintf(report, "scaled: %dx%d to %dx%d\n", import.source_width(), import.source_height(), import.width(),
                   import.height());
    const QrRect square = options.square.value_or(import.changes().SuggestSquare());
    // The squares the window's placing allows, no other: inside the frames, whole pixels, at
    // least the smallest side a code can have.
    if (options.square && !SquareFitsFrame(square, import.width(), import.height())) {
      std::fprintf(stderr,
                   "%s: --square %d,%d,%d: the square must lie inside the frames (%dx%d) with a side of at least %d "
                   "pixels\n",
                   kWho, square.left, square.top, square.width, import.width(), import.height(),
                   MinSquareSide(import.width(), import.height()));
      *exit_code = kExitUsage;
      return -1;
    }
    std::optional<OwnStyle> kept = import.Keep(square);
    if (!kept) {
      std::fprintf(stderr, "veldrin-cli generate: --square %d,%d,%d: %s (the frames are %dx%d)\n", square.left,
                   square.top, square.width, EscapeControlsInMessage(import.failure()).c_str(), import.width(),
                   import.height());
      *exit_code = options.square ? kExitUsage : kExitFailure;
      return -1;
    }
    std::fprintf(report, "style: %s, %dx%d, %d frames, square %d,%d,%d%s\n", EscapeControls(name).c_str(), kept->width,
                 kept->height, static_cast<int>(kept->frames.size()), square.left, square.top, square.width,
                 options.square ? "" : " (suggested)");
    return state.styles->AddOwn(std::move(*kept));
  }
  if (options.square) {
    std::fprintf(stderr, "veldrin-cli generate: --square goes with an animation file or folder; the kept style %s has "
                 "its square\n", shown.c_str());
    *exit_code = kExitUsage;
    return -1;
  }
  const std::string skipped = state.styles->LoadOwn(OwnStylesFolder());
  if (!skipped.empty()) std::fprintf(stderr, "%s\n", EscapeControlsInMessage(skipped).c_str());
  std::vector<int> found;
  const std::vector<OwnStyle>& own = state.styles->own();
  for (std::size_t i = 0; i < own.size(); ++i) {
    const std::string id = fs::path(own[i].folder).parent_path().filename().string();
    if (own[i].name == given || id == given) found.push_back(StyleLibrary::OwnIndex(i));
  }
  if (found.size() == 1) return found[0];
  if (found.empty())
    std::fprintf(stderr, "veldrin-cli generate: --style-file %s: no such file, folder or kept style\n", shown.c_str());
  else
    std::fprintf(stderr, "veldrin-cli generate: --style-file %s: %zu kept styles have that name; give the folder name "
                 "that veldrin-cli styles shows\n", shown.c_str(), found.size());
  *exit_code = kExitUsage;
  return -1;
}

}  // namespace

int RunGenerate(int argc, char** argv, const StandardStreams& streams) {
  Options options;
  bool help = false;
  if (int code = Parse(argc, argv, &options, &help); code != 0) return code;
  if (help) {
    std::fputs(kUsage, stdout);
    if (!qr::Available())
      std::fputs("\nQR checks are unavailable in this build (no ZXing-C++, no zbar): pictures and saved GIFs are\n"
                 "not read.\n", stdout);
    return FinishStdout(streams, "veldrin-cli generate") ? kExitOk : kExitFailure;
  }

  // The component and the style frames come from the executable's own directory only; when it
  // cannot be found, nothing is loaded. The browser build has the component linked in.
#ifdef __EMSCRIPTEN__
  const std::unique_ptr<Session> session = Session::StartLinked(files::ExecutableDirectory(), veldrin_linked_GetNewInf);
  if (!session) std::fprintf(stderr, "%s\n", kComponentMissingText);
#else
  const std::unique_ptr<Session> session = Session::Start(
      files::ExecutableDirectory(), [] { std::fprintf(stderr, "%s\n", kComponentMissingText); });
#endif
  if (!session) return kExitFailure;
  SharedState& state = session->state();

  int exit_code = kExitOk;
  HeadlessControls controls;
  // Messages may name the user's files: shown with their control characters escaped.
  controls.on_information = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", EscapeControlsInMessage(text).c_str());
  };
  // The window's questions are answered here, never printed (nobody could answer them): whether
  // only the code's square of a larger picture is used is --crop's to say; a file at the name
  // with ".gif" appended is replaced, as -o replaces any file (its write permission was looked
  // at before), and the result says so; a QR picture that no longer loads when the GIF is made
  // gives no GIF (a picture that does not load at import never gets this far), and the job says
  // so. Any other question is answered No.
  bool replacing = false;
  controls.on_question = [&](Controls::Question question, const std::string&) {
    switch (question) {
      case Controls::Question::CropToCode:
        controls.AnswerQuestion(options.crop);
        return;
      case Controls::Question::ReplaceFile:
        replacing = true;
        controls.AnswerQuestion(true);
        return;
      case Controls::Question::NoQrPicture:
      case Controls::Question::RemoveOwnStyle:
      case Controls::Question::RemoveDamagedStyles:
        controls.AnswerQuestion(false);
        return;
    }
    controls.AnswerQuestion(false);
  };
  controls.set_interval_text(options.interval);

  // With the GIF on standard output, what would be printed there goes to standard error.
  std::FILE* const report_to = options.gif_to_stdout ? stderr : stdout;
  // The codes made from text, standard input, a GIF for standard output and an animation brought
  // in for this run are files of a private folder made when first needed and removed with
  // everything in it at the end.
  // Such folders left by a run that was killed outright (SIGKILL, a crash) go a day later:
  // another run may still be using its own.
  files::ScratchFolder::RemoveStale({}, kScratchPrefix, kStaleScratchSeconds);
  files::ScratchFolder scratch = files::ScratchFolder::MadeIn({}, kScratchPrefix);
  int entry = options.style;
  if (!options.style_file.empty()) {
    entry = OwnStyleEntry(state, options, scratch, report_to, &exit_code);
    if (entry < 0) return exit_code;
  }
  controls.SelectEntry(entry);
  handle_style_chosen(state, controls);
  // A style without a usable frame makes no GIF: "没有选择样式", after the reason when its folder
  // could not be read. No picture is imported or made for it.
  if (!CheckStyleChosen(state, controls)) return kExitFailure;
  const QrRect rect = *CurrentStyleRect(*state.styles, controls);

  int made = 0;
  for (Job job : options.jobs) {
    controls.ClearDialogAnswers();
    if (job.from_stdin) {
      job.qr = StdinToFile(scratch);
      if (job.qr.empty()) {
        exit_code = kExitFailure;
        continue;
      }
    }
    // The GIF is saved into the scratch folder and read back there, and those bytes are copied.
    if (job.to_stdout) job.out = scratch.PathFor("stdout.gif", nullptr);
    if (job.to_stdout && job.out.empty()) {
      std::fprintf(stderr, "veldrin-cli generate: no temporary folder for the GIF\n");
      exit_code = kExitFailure;
      continue;
    }
    // -o does what cp does with a file at its name: a write-protected one is refused before any
    // work, any other is replaced (and said to be).
    const ExistingOutput existing = job.to_stdout ? ExistingOutput::None : LookAtOutput(WithGifExtension(job.out));
    if (existing == ExistingOutput::WriteProtected) {
      exit_code = RefuseWriteProtected(kWho, OutputName(job));
      continue;
    }
    replacing = existing == ExistingOutput::Replaced;
    if (job.from_text) {
      // As the window's text dialog: the made code goes straight into the import.
      const std::string code = MakeTextCode(job.qr, options.level, rect, scratch, ++made, report_to);
      if (code.empty()) {
        exit_code = kExitFailure;
        continue;
      }
      ImportQrFile(state, controls, code, /*made_code=*/true);
    } else {
      controls.AnswerDialog(Controls::Dialog::Open, job.qr);
      handle_import_qr(state, controls);
    }
    PrintCrop(state.qr_info, report_to);
    if (!HasCode(state, job, options, report_to)) {
      exit_code = kExitFailure;
      continue;
    }

    controls.AnswerDialog(Controls::Dialog::Save, job.out);
    GenerationReport report;
    try {
      handle_generate(state, controls, session->gif_sink(), &report);
    } catch (const std::bad_alloc&) {
      // Memory can run out after the file was saved (the read-back decodes every frame): the
      // file is there then, complete, and the caller must know that it was replaced.
      const std::string shown = job.to_stdout ? "standard output" : EscapeControls(report.file_name);
      if (report.saved && !job.to_stdout)
        std::fprintf(stderr, "veldrin-cli generate: out of memory after %s was saved (%d frames); its frames were "
                     "not all read back\n", shown.c_str(), report.frames);
      else
        std::fprintf(stderr, "veldrin-cli generate: out of memory; %s not written\n",
                     job.to_stdout ? shown.c_str() : EscapeControls(WithGifExtension(job.out)).c_str());
      return kExitFailure;
    }
    if (report.declined)
      std::fprintf(stderr, "%s: %s: no longer a readable picture; %s not written\n", kWho, PictureName(job).c_str(),
                   OutputName(job).c_str());
    if (report.saved) {
      const std::string shown = job.to_stdout ? kStandardStream : EscapeControls(report.file_name);
      if (replacing) SayReplaced(kWho, shown);
      std::fprintf(report_to, "%s\t%d frames\n", shown.c_str(), report.frames);
      if (!PrintCheck(state.qr_info, report.check, report_to)) exit_code = kExitFailure;
      if (job.to_stdout && !FileToStdout(report.file_name)) exit_code = kExitFailure;
      // The result lines are the caller's record of what was written: losing them is a failure.
      if (!FinishStdout(streams, "veldrin-cli generate")) exit_code = kExitFailure;
    } else {
      exit_code = kExitFailure;
    }
  }
  return exit_code;  // the controls go, then the session shuts down
}

}  // namespace veldrin::cli
