// veldrin-cli qr --text TEXT [--level L|M|Q|H] [--size N | --style N] -o OUT.png
//
// Writes the QR code that the window's "由文字生成二维码" makes, alone, as a PNG file: the code
// centred on white at a whole number of pixels per module, with at least a four-module quiet
// zone, in an N x N picture (by default the size of the largest style's QR rectangle).
#include "cli/verbs.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "composer/style_catalogue.h"
#include "files/atomic_file.h"
#include "qr/qr_writer.h"

namespace veldrin::cli {
namespace {

constexpr const char* kVerb = "qr";
constexpr int kMaxSize = 4096;

constexpr const char* kUsage =
    "usage: veldrin-cli qr --text TEXT [--level L|M|Q|H] [--size N | --style N] -o OUT.png|-\n"
    "\n"
    "  --text TEXT       what the code holds (UTF-8): a web address or any text\n"
    "  --level L|M|Q|H   error correction: about 7, 15, 25 or 30 % of the code may be lost\n"
    "                    (default H, which best survives the fingerprint frame and a logo)\n"
    "  --size N          an N x N picture, 29 to 4096 (default: the largest style's QR\n"
    "                    rectangle, 282)\n"
    "  --style N         the size of style N's QR rectangle (1 to 3)\n"
    "  -o OUT.png        the PNG file to write (\".png\" is appended to a name without an\n"
    "                    extension; any extension but .png is refused); an existing file is\n"
    "                    replaced whole once the new one is complete, or left as it was; as cp\n"
    "                    does, a file this user may not write is refused (root replaces it);\n"
    "                    -o - writes the PNG to standard output (not to a terminal) and the\n"
    "                    line below to standard error\n"
    "\n"
    "The code is drawn at the largest whole number of pixels per module that leaves a quiet zone\n"
    "of at least four modules; every pixel is black or white. Text of plain ASCII is stored as it\n"
    "is, other text as UTF-8 marked with its ECI.\n"
    "Prints OUT, the picture's size, the code's version and the pixels per module.\n"
    "Exit status: 0 written, 1 the text does not fit (too long for the level, or modules under\n"
    "2 pixels: the message says which, and with --size the smallest size that fits) or OUT not\n"
    "written (or write-protected), 2 bad arguments.\n";

int BadArgument(const std::string& what) { return UsageError(kVerb, what); }

// "q6" is written as "q6.png"; a name with the .png extension (any case), or one that names
// something other than a regular file already (/dev/null, a FIFO), is used as given. Any other
// extension is refused by the caller: the file is a PNG whatever its name says.
std::string WithPngExtension(const std::string& name) {
  const std::filesystem::path path(name);
  if (path.has_extension() || !path.has_filename()) return name;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return name;
  return name + ".png";
}

// Whether `name` may be written as a PNG file: its extension is .png in any case, or it has none
// (".png" is then added), or it names a device or FIFO that is written as it is.
bool PngOrNoExtension(const std::string& name) {
  std::string ext = std::filesystem::path(name).extension().string();
  if (ext.empty()) return true;
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return true;
  std::error_code ec;
  const auto status = std::filesystem::status(name, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

// What to say when the code does not fit: with --size the picture is what is too small, and the
// smallest size that takes the code is named.
std::string NotFitting(const qr::CodeResult& made, const std::string& text, qr::EcLevel level, int width,
                       int height, bool size_given) {
  if (made.error == qr::CodeError::TooDense && size_given) {
    const int least = (made.modules + 2 * qr::kQuietModules) * qr::kMinModulePx;
    const std::string n = std::to_string(made.modules);
    return "图片太小（--size " + std::to_string(width) + "）：这段文字的二维码有 " + n + "×" + n + " 个模块，加上 " +
           std::to_string(qr::kQuietModules) + " 个模块的静区、每个模块至少 " + std::to_string(qr::kMinModulePx) +
           " 像素，至少需要 " + std::to_string(least) + "×" + std::to_string(least) + " 像素（--size " +
           std::to_string(least) + "）。";
  }
  return qr::CodeErrorMessage(made, text, level, width, height);
}

}  // namespace

int RunQr(int argc, char** argv, const StandardStreams& streams) {
  std::optional<std::string> text, out;
  std::optional<qr::EcLevel> level;
  std::optional<int> size, style;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      if (!qr::WriterAvailable())
        std::fputs("\nThis build has no QR code writer (no ZXing-C++): qr always fails.\n", stdout);
      return FinishStdout(streams, "veldrin-cli qr") ? kExitOk : kExitFailure;
    }
    std::string value;
    bool missing = false;
    if (TakeOption("--text", argc, argv, i, value, missing)) {
      if (missing) return BadArgument("--text needs a value");
      if (text) return BadArgument("--text given twice");
      if (value.empty()) return BadArgument("--text needs a text (it is empty)");
      text = value;
    } else if (TakeOption("--level", argc, argv, i, value, missing)) {
      if (missing) return BadArgument("--level needs a value");
      if (level) return BadArgument("--level given twice");
      level = qr::ParseEcLevel(value);
      if (!level) return BadArgument("--level must be L, M, Q or H, not '" + value + "'");
    } else if (TakeOption("--size", argc, argv, i, value, missing)) {
      if (missing) return BadArgument("--size needs a value");
      if (size) return BadArgument("--size given twice");
      int n = 0;
      if (!ParseInt(value, n) || n < 29 || n > kMaxSize)
        return BadArgument("--size must be a whole number from 29 to " + std::to_string(kMaxSize) + ", not '" +
                          value + "'");
      size = n;
    } else if (TakeOption("--style", argc, argv, i, value, missing)) {
      if (missing) return BadArgument("--style needs a value");
      if (style) return BadArgument("--style given twice");
      int n = 0;
      if (!ParseInt(value, n) || !StyleRect(n)) return BadArgument("--style must be 1, 2 or 3, not '" + value + "'");
      style = n;
    } else if (TakeOption("-o", argc, argv, i, value, missing) ||
               TakeOption("--output", argc, argv, i, value, missing)) {
      if (missing || value.empty()) return BadArgument("-o needs a file name");
      if (out) return BadArgument("-o given twice");
      if (value == "-" && isatty(STDOUT_FILENO))
        return BadArgument("-o -: standard output is a terminal; redirect it to a file");
      if (const std::string problem = value == "-" ? "" : OutputNameProblem(value); !problem.empty())
        return BadArgument("-o " + value + ": " + problem + "; give the PNG's file name");
      if (value != "-" && !PngOrNoExtension(value))
        return BadArgument("-o " + value + ": the code is written as a PNG file (.png), not " +
                           std::filesystem::path(value).extension().string());
      out = value == "-" ? value : WithPngExtension(value);
    } else {
      return BadArgument("unknown argument '" + arg + "'");
    }
  }
  if (!text) return BadArgument("--text is required");
  if (!out) return BadArgument("-o OUT.png is required");
  if (size && style) return BadArgument("--size and --style cannot be used together");

  int width = 0, height = 0;
  if (size) {
    width = height = *size;
  } else if (style) {
    width = StyleRect(*style)->width;
    height = StyleRect(*style)->height;
  } else {
    for (int s = 1; s <= 3; ++s) {
      const auto r = StyleRect(s);
      if (r && r->width * r->height > width * height) width = r->width, height = r->height;
    }
  }
  const qr::EcLevel ec = level.value_or(qr::EcLevel::H);
  const qr::CodeResult made = qr::MakeCode(*text, ec, width, height);
  if (made.error != qr::CodeError::None) {
    std::fprintf(stderr, "veldrin-cli qr: %s\n", NotFitting(made, *text, ec, width, height, size.has_value()).c_str());
    return kExitFailure;
  }
  const std::vector<std::uint8_t> png = qr::EncodePng(*made.picture);
  std::string error;
  if (png.empty()) error = "the PNG could not be made";
  if (!png.empty() && *out == "-") {
    // The PNG on standard output; the line that names it goes to standard error.
    const qr::CodePicture& p = *made.picture;
    std::fprintf(stderr, "-\t%dx%d, version %d, %d modules, %d px per module, level %s\n", p.width, p.height,
                 p.symbol.version(), p.symbol.modules, p.module_px, qr::EcLevelName(ec));
    std::fwrite(png.data(), 1, png.size(), stdout);
    return FinishStdout(streams, "veldrin-cli qr") ? kExitOk : kExitFailure;
  }
  // As cp does: a file this user may not write is refused.
  if (!png.empty() && LookAtOutput(*out) == ExistingOutput::WriteProtected)
    return RefuseWriteProtected("veldrin-cli qr", *out);
  if (!png.empty() && files::WriteFileAtomically(*out, png, &error)) {
    const qr::CodePicture& p = *made.picture;
    std::printf("%s\t%dx%d, version %d, %d modules, %d px per module, level %s\n", out->c_str(), p.width, p.height,
                p.symbol.version(), p.symbol.modules, p.module_px, qr::EcLevelName(ec));
    return FinishStdout(streams, "veldrin-cli qr") ? kExitOk : kExitFailure;
  }
  std::fprintf(stderr, "veldrin-cli qr: %s: %s\n", out->c_str(), error.c_str());
  return kExitFailure;
}

}  // namespace veldrin::cli
