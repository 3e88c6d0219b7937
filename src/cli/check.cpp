// veldrin-cli check FILE.gif... [--text EXPECTED] [--json]
//
// Reads every frame of each GIF file back as a viewer shows it and looks for a QR code in each.
#include "cli/verbs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "composer/printable_text.h"
#include "composer/qr_import.h"
#include "files/scratch_folder.h"
#include "qr/frame_check.h"

namespace veldrin::cli {
namespace {

constexpr const char* kUsage =
    "usage: veldrin-cli check FILE.gif... [--text EXPECTED] [--json]\n"
    "\n"
    "  FILE.gif         a GIF file; - reads the GIF from standard input (once per command), and\n"
    "                   a pipe named as a file (/dev/stdin, <(...)) is read whole the same way\n"
    "  --text EXPECTED  every frame must read exactly this text\n"
    "  --json           one JSON object per file and line instead of the tables\n"
    "\n"
    "Reads every frame of each FILE.gif (disposal, transparency and local palettes applied) with\n"
    "two independent readers, ZXing-C++ and zbar, and prints a table per file, one line per frame:\n"
    "frame number, read or not (a frame reads when either reader reads it), what each reader made\n"
    "of it (yes, other for another text, no, - when this build lacks the reader), the text read\n"
    "(control characters escaped) and the code's corners (in pixels of the frame). With several\n"
    "files each table follows a line \"file: FILE.gif\".\n"
    "\n"
    "Every GIF veldrin-cli generate makes (up to 300 frames of 1000 x 1000) is checked whole. A file\n"
    "that costs more (over 300 M pixels to search, over 20 M on a screen larger than 1000 x 1000, or\n"
    "too much work to decode) is checked up to there, followed by a line \"第 N 帧起未检查：…\"; the\n"
    "frames after it count neither as read nor as failed.\n"
    "\n"
    "With --json each file gives one line: {\"file\", \"name_bytes\" (the file name's bytes in hex),\n"
    "\"status\" (ok, partly checked, damaged, not a GIF,\n"
    "missing, not a file, unreadable, too large), \"error\" (when not ok), \"expected\" (with --text),\n"
    "\"frame_count\" (frames checked), \"read\", \"unchecked_from\" and \"unchecked\" (partly checked:\n"
    "the first frame not checked and the line above), and\n"
    "\"frames\": [{\"frame\", \"found\", \"ZXing-C++\", \"zbar\", \"text\", \"corners\"}]} with the\n"
    "same yes/other/no/- values; text and corners are null where nothing was read. Texts are\n"
    "JSON strings (control characters escaped, bytes that are not UTF-8 become U+FFFD; the\n"
    "name's own bytes are in name_bytes).\n"
    "\n"
    "Exit status, the worst over the files: 0 every frame reads (as EXPECTED when given), 1 a\n"
    "frame does not, a file is damaged or QR checks are unavailable in this build, 2 bad arguments,\n"
    "a missing file, one this user may not read, or one that is not a GIF file.\n";

// One reader's column: yes (read, as EXPECTED when given), other (read something else), no, or
// "-" for a reader this build does not have.
const char* ReaderColumn(const qr::Reading& r, qr::Engine engine, const std::optional<std::string>& expected) {
  if (!qr::Available(engine)) return "-";
  if (!r.found) return "no";
  return !expected || r.text == *expected ? "yes" : "other";
}

const char* FoundColumn(const qr::FrameCheck& f) { return !f.reading.found ? "no" : f.ok ? "yes" : "other"; }

std::string Corners(const qr::Reading& r, bool json) {
  if (!r.found) return json ? "null" : "-";
  std::string out = json ? "[" : "";
  for (const qr::Point& p : r.corners) {
    if (out.size() > (json ? 1u : 0u)) out += json ? "," : " ";
    const std::string x = std::to_string(static_cast<long>(p.x)), y = std::to_string(static_cast<long>(p.y));
    out += json ? "[" + x + "," + y + "]" : x + "," + y;
  }
  return json ? out + "]" : out;
}

struct Options {
  std::vector<std::string> files;
  std::optional<std::string> expected;
  bool json = false;
};

// The name's bytes as lowercase hex, two digits a byte: with --json the name is also given this
// way, since a JSON string cannot carry bytes that are not UTF-8 (they become U+FFFD there, and
// two names that differ only in such bytes would look the same).
std::string HexBytes(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// {"file":NAME,"name_bytes":"HEX": how each --json object starts.
std::string JsonFileMembers(const std::string& file) {
  return "\"file\":" + JsonString(file) + ",\"name_bytes\":\"" + HexBytes(file) + "\"";
}

// A file that could not be checked at all: the message, and with --json its object.
int FileProblem(const Options& options, const std::string& file, const char* status, const std::string& why,
                int code) {
  std::fprintf(stderr, "veldrin-cli check: %s: %s\n", EscapeControls(file).c_str(), why.c_str());
  if (options.json)
    std::printf("{%s,\"status\":\"%s\",\"error\":%s}\n", JsonFileMembers(file).c_str(), status,
                JsonString(why).c_str());
  return code;
}

// "-": standard input.
constexpr const char* kStandardInput = "-";
// No GIF worth checking is larger; standard input or a pipe beyond it is refused.
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 30;

// Checks one file and prints its table or object as the frames are read: nothing is kept per
// frame but the numbers of the frames that do not read. The file's exit status. Standard input
// and pipes are read whole into `scratch` first: the reader reads a regular file.
int CheckOne(const Options& options, const std::string& file, files::ScratchFolder& scratch, int n) {
  const std::optional<std::string>& expected = options.expected;
  std::string path = file;
  std::error_code ec;
  const std::filesystem::file_status status =
      file == kStandardInput ? std::filesystem::file_status() : std::filesystem::status(file, ec);
  if (file == kStandardInput || std::filesystem::is_fifo(status)) {
    // A named pipe is opened without waiting for a writer (one that has none reads as empty),
    // then read as a blocking pipe.
    const int fd = file == kStandardInput ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileProblem(options, file, "unreadable", std::strerror(errno), kExitUsage);
    if (fd != STDIN_FILENO) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string why;
    path = StreamToScratch(fd, scratch, "input-" + std::to_string(n) + ".gif", kMaxStreamBytes, &why);
    if (fd != STDIN_FILENO) close(fd);
    if (path.empty()) return FileProblem(options, file, "unreadable", why, kExitFailure);
  } else {
    // A name that cannot be looked at (a folder on the way this user may not enter) says why.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return FileProblem(options, file, "unreadable", std::strerror(ec.value()), kExitUsage);
    if (!std::filesystem::exists(status)) return FileProblem(options, file, "missing", "no such file", kExitUsage);
    if (std::filesystem::is_directory(status))
      return FileProblem(options, file, "not a file", "is a folder", kExitUsage);
    if (!std::filesystem::is_regular_file(status))
      return FileProblem(options, file, "not a file", "not a regular file", kExitUsage);
    // The reader would call a file it cannot open not a GIF: the reason is said instead.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileProblem(options, file, "unreadable", std::strerror(errno), kExitUsage);
    close(fd);
  }

  // The table's head (or the object's opening) goes out with the first frame: a file that gives
  // none is said to be what it is instead.
  bool started = false;
  const auto start = [&] {
    if (started) return;
    started = true;
    if (options.json) {
      std::printf("{%s,\"expected\":%s,\"frames\":[", JsonFileMembers(file).c_str(),
                  expected ? JsonString(*expected).c_str() : "null");
      return;
    }
    if (options.files.size() > 1) std::printf("file: %s\n", EscapeControls(file).c_str());
    std::printf("frame\tfound\t%s\t%s\ttext\tposition\n", qr::EngineName(qr::Engine::ZXing),
                qr::EngineName(qr::Engine::Zbar));
  };
  bool first_frame = true;
  const auto print_frame = [&](const qr::FrameCheck& f) {
    start();
    const qr::Reading& r = f.reading;
    const char* zxing = ReaderColumn(f.readings.of(qr::Engine::ZXing), qr::Engine::ZXing, expected);
    const char* zbar = ReaderColumn(f.readings.of(qr::Engine::Zbar), qr::Engine::Zbar, expected);
    if (options.json) {
      std::printf("%s{\"frame\":%d,\"found\":\"%s\",\"%s\":\"%s\",\"%s\":\"%s\",\"text\":%s,\"corners\":%s}",
                  first_frame ? "" : ",", f.index + 1, FoundColumn(f), qr::EngineName(qr::Engine::ZXing), zxing,
                  qr::EngineName(qr::Engine::Zbar), zbar, r.found ? JsonString(r.text).c_str() : "null",
                  Corners(r, true).c_str());
    } else {
      std::printf("%d\t%s\t%s\t%s\t%s\t%s\n", f.index + 1, FoundColumn(f), zxing, zbar,
                  r.found ? EscapeControls(r.text).c_str() : "-", Corners(r, false).c_str());
    }
    first_frame = false;
  };
  const qr::GifCheck check = qr::CheckGif(path, std::nullopt, expected, print_frame);
  const gifread::Status s = check.file.status;
  if (!started) {
    if (s == gifread::Status::NotGif) return FileProblem(options, file, "not a GIF", "not a GIF file", kExitUsage);
    if (s == gifread::Status::TooLarge || s == gifread::Status::OverBudget)
      return FileProblem(options, file, "too large", "refused: " + check.file.error, kExitFailure);
  }
  start();
  std::string problem;  // why the file was not checked to its end
  const char* json_status = "ok";
  // A budget stopped the check after some frames: those after it are not checked, which is
  // neither a frame that does not read nor a damaged file.
  const std::string unchecked = check.unchecked_from > 0 ? UncheckedNote(check) : std::string();
  if (!unchecked.empty()) {
    json_status = "partly checked";
  } else if (s == gifread::Status::TooLarge || s == gifread::Status::OverBudget) {
    problem = "refused: " + check.file.error;
    json_status = "too large";
  } else if (s != gifread::Status::Ok) {
    problem = "damaged after " + std::to_string(check.file.frames) + " frames: " + check.file.error;
    json_status = "damaged";
  }
  const std::vector<int>& failed = check.failed_frames();
  const int code = !problem.empty() || !failed.empty() ? kExitFailure : kExitOk;

  if (options.json) {
    std::printf("],\"status\":\"%s\"%s,\"frame_count\":%d,\"read\":%d%s}\n", json_status,
                problem.empty() ? "" : (",\"error\":" + JsonString(problem)).c_str(), check.checked,
                check.ok_frames(),
                unchecked.empty() ? ""
                                  : (",\"unchecked_from\":" + std::to_string(check.unchecked_from) +
                                     ",\"unchecked\":" + JsonString(unchecked))
                                        .c_str());
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "veldrin-cli check: %s: %s\n", EscapeControls(file).c_str(), problem.c_str());
    return code;
  }
  if (options.json) return code;
  if (failed.empty()) {
    std::printf("%d/%d frames read\n", check.ok_frames(), check.checked);
  } else {
    std::string list;
    for (int n : failed) list += (list.empty() ? "" : ", ") + std::to_string(n);
    std::printf("%d/%d frames read; %s: %s\n", check.ok_frames(), check.checked,
                expected ? "not read as expected" : "not read", list.c_str());
  }
  if (!unchecked.empty()) std::printf("%s\n", unchecked.c_str());
  return code;
}

}  // namespace

int RunCheck(int argc, char** argv, const StandardStreams& streams) {
  Options options;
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
      if (missing) return UsageError("check", "--text needs a value");
      if (options.expected) return UsageError("check", "--text given twice");
      options.expected = value;
      continue;
    }
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return UsageError("check", "unknown option '" + arg + "'");
    if (arg == kStandardInput) {
      if (std::count(options.files.begin(), options.files.end(), arg) > 0)
        return UsageError("check", "- (standard input) given twice");
      if (isatty(STDIN_FILENO)) return UsageError("check", "-: standard input is a terminal, not a GIF file");
    }
    options.files.push_back(arg);
  }
  if (options.files.empty()) return UsageError("check", "FILE.gif is required");
  if (!qr::Available()) {
    std::fprintf(stderr, "veldrin-cli check: QR checks unavailable (this build has no ZXing-C++ and no zbar)\n");
    return kExitFailure;
  }

  // Standard input and pipes, kept as files for this run only.
  files::ScratchFolder scratch = files::ScratchFolder::MadeIn({}, "veldrin-cli-");
  int worst = kExitOk;
  int n = 0;
  for (const std::string& file : options.files) worst = std::max(worst, CheckOne(options, file, scratch, ++n));
  // The tables are the caller's result: losing them is a failure.
  if (!FinishStdout(streams, "veldrin-cli check")) worst = std::max(worst, kExitFailure);
  return worst;
}

}  // namespace veldrin::cli
