// veldrin-cli check FILE.gif [--text EXPECTED]
//
// Reads every frame of a GIF file back as a viewer shows it and looks for a QR code in each.
#include "cli/verbs.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "composer/printable_text.h"
#include "qr/frame_check.h"

namespace veldrin::cli {
namespace {

constexpr const char* kUsage =
    "usage: veldrin-cli check FILE.gif [--text EXPECTED]\n"
    "\n"
    "  --text EXPECTED  every frame must read exactly this text\n"
    "\n"
    "Reads every frame of FILE.gif (disposal, transparency and local palettes applied) with two\n"
    "independent readers, ZXing-C++ and zbar, and prints one line per frame: frame number, read\n"
    "or not (a frame reads when either reader reads it), what each reader made of it (yes, other\n"
    "for another text, no, - when this build lacks the reader), the text read (control characters\n"
    "escaped) and the code's corners (in pixels of the frame).\n"
    "Exit status: 0 every frame reads (as EXPECTED when given), 1 a frame does not, the file is\n"
    "damaged or QR checks are unavailable in this build, 2 bad arguments or not a GIF file.\n";

// One reader's column: yes (read, as EXPECTED when given), other (read something else), no, or
// "-" for a reader this build does not have.
const char* ReaderColumn(const qr::Reading& r, qr::Engine engine, const std::optional<std::string>& expected) {
  if (!qr::Available(engine)) return "-";
  if (!r.found) return "no";
  return !expected || r.text == *expected ? "yes" : "other";
}

}  // namespace

int RunCheck(int argc, char** argv, const StandardStreams& streams) {
  std::string file;
  std::optional<std::string> expected;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      if (!qr::Available()) std::fputs("\nQR checks are unavailable in this build (no ZXing-C++, no zbar).\n", stdout);
      return FinishStdout(streams, "veldrin-cli check") ? kExitOk : kExitFailure;
    }
    std::string value;
    bool missing = false;
    if (TakeOption("--text", argc, argv, i, value, missing)) {
      if (missing) return UsageError("check", kUsage, "--text needs a value");
      if (expected) return UsageError("check", kUsage, "--text given twice");
      expected = value;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return UsageError("check", kUsage, "unknown option '" + arg + "'");
    if (!file.empty()) return UsageError("check", kUsage, "only one FILE.gif, not '" + arg + "' as well");
    file = arg;
  }
  if (file.empty()) return UsageError("check", kUsage, "FILE.gif is required");
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status))
    return UsageError("check", kUsage, EscapeControls(file) + ": no such file");
  if (!std::filesystem::is_regular_file(status))
    return UsageError("check", kUsage,
                      EscapeControls(file) + (std::filesystem::is_directory(status) ? ": is a folder" : ": not a regular file"));
  if (!qr::Available()) {
    std::fprintf(stderr, "veldrin-cli check: QR checks unavailable (this build has no ZXing-C++ and no zbar)\n");
    return kExitFailure;
  }

  // Each frame's line is printed as soon as it is known: nothing is kept per frame but the
  // numbers of the frames that do not read.
  bool header = false;
  const auto print_frame = [&](const qr::FrameCheck& f) {
    if (!header) {
      std::printf("frame\tfound\t%s\t%s\ttext\tposition\n", qr::EngineName(qr::Engine::ZXing),
                  qr::EngineName(qr::Engine::Zbar));
      header = true;
    }
    const qr::Reading& r = f.reading;
    std::string position = "-";
    if (r.found) {
      position.clear();
      for (const qr::Point& p : r.corners) {
        if (!position.empty()) position += ' ';
        position += std::to_string(static_cast<long>(p.x)) + "," + std::to_string(static_cast<long>(p.y));
      }
    }
    const char* found = !r.found ? "no" : f.ok ? "yes" : "other";
    std::printf("%d\t%s\t%s\t%s\t%s\t%s\n", f.index + 1, found,
                ReaderColumn(f.readings.of(qr::Engine::ZXing), qr::Engine::ZXing, expected),
                ReaderColumn(f.readings.of(qr::Engine::Zbar), qr::Engine::Zbar, expected),
                r.found ? EscapeControls(r.text).c_str() : "-", position.c_str());
  };
  const qr::GifCheck check = qr::CheckGif(file, std::nullopt, expected, print_frame);
  if (check.file.status == gifread::Status::NotGif)
    return UsageError("check", kUsage, EscapeControls(file) + ": not a GIF file");
  if (check.file.status == gifread::Status::TooLarge || check.file.status == gifread::Status::OverBudget) {
    std::fprintf(stderr, "veldrin-cli check: %s: refused: %s\n", EscapeControls(file).c_str(), check.file.error.c_str());
    return kExitFailure;
  }
  if (check.file.status != gifread::Status::Ok) {
    std::fprintf(stderr, "veldrin-cli check: %s: damaged after %d frames: %s\n", EscapeControls(file).c_str(),
                 check.file.frames, check.file.error.c_str());
    return kExitFailure;
  }
  const std::vector<int>& failed = check.failed_frames();
  if (failed.empty()) {
    std::printf("%d/%d frames read\n", check.ok_frames(), check.checked);
    // The table is the caller's result: losing it is a failure.
    return FinishStdout(streams, "veldrin-cli check") ? kExitOk : kExitFailure;
  }
  std::string list;
  for (int n : failed) list += (list.empty() ? "" : ", ") + std::to_string(n);
  std::printf("%d/%d frames read; %s: %s\n", check.ok_frames(), check.checked,
              expected ? "not read as expected" : "not read", list.c_str());
  return kExitFailure;
}

}  // namespace veldrin::cli
