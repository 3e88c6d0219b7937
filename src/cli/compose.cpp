// veldrin-cli compose: clears a canvas, draws pictures on it in order and writes the canvas
// picture (the drawing area as a 24-bit BMP file, or as a PNG file under a .png name).
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/verbs.h"
#include "canvas/canvas.h"
#include "pictures/pictures.h"
#include "composer/printable_text.h"
#include "composer/unreadable_picture.h"
#include "files/atomic_file.h"

namespace veldrin::cli {
namespace {

constexpr const char* kUsage =
    "usage: veldrin-cli compose --size WxH [--draw PICTURE]... -o OUT.bmp|OUT.png\n"
    "\n"
    "Clears a canvas of outer size W x H (its drawing area is (W-2) x (H-2), inside a 1-pixel\n"
    "border), draws each picture in the order given and writes the drawing area to OUT as the\n"
    "name says: a 24-bit BMP file for OUT.bmp (or a name without an extension), an RGB PNG file\n"
    "for OUT.png (either case); other extensions are refused. W and H are 3 to 32627.\n"
    "\n"
    "PICTURE is one of\n"
    "  FILE                  at 0,0 in its own size\n"
    "  FILE@X,Y              at X,Y in its own size\n"
    "  FILE@X,Y,W,H          stretched into W x H at X,Y (W or H of -1: the picture's own)\n"
    "  FILE@X,Y,W,H,MODE     combined by MODE: 1 copy, 2 inverse, 3 xor, 4 or, 5 and,\n"
    "                        -K copy except the colour K (0xBBGGRR, given in decimal)\n"
    "The last '@' splits FILE from the numbers. A picture that cannot be loaded draws nothing.\n"
    "\n"
    "OUT is replaced without asking when it exists (as cp does), but only once the new\n"
    "picture is complete; a symbolic link is followed to the file it names. As cp does, a file\n"
    "this user may not write (write-protected) is refused, exit status 1 (root replaces it).\n"
    "OUT naming a folder is a bad argument.\n"
    "\n"
    "Options: --size WxH, --draw PICTURE, -o/--output OUT, -h/--help\n"
    "Exit status: 0 written, 1 OUT could not be written, 2 bad arguments.\n";

// Chosen from OUT's extension by KindOfName.
enum class OutputKind { Bmp, Png };

// The kind of file a name asks for: .bmp or no extension a BMP file (as compose always wrote),
// .png a PNG file; nullopt for any other extension.
std::optional<OutputKind> KindOfName(const std::string& name) {
  // The extension is lowered, so "P.BMP" is BMP. A name such as ".hidden" has no extension and is
  // written as BMP.
  std::string ext = std::filesystem::path(name).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext.empty() || ext == ".bmp") return OutputKind::Bmp;
  if (ext == ".png") return OutputKind::Png;
  return std::nullopt;
}

// The drawing area as a PNG file; empty when it cannot be made.
std::vector<std::uint8_t> AreaAsPng(const Canvas& canvas) {
  const int w = canvas.area_width(), h = canvas.area_height();
  std::vector<std::uint8_t> rgb;
  // Counted in size_t so that a large area, such as 32625 x 32625, does not overflow int.
  rgb.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = canvas.pixel(x, y);
      // Bits 16–23, then 8–15, then 0–7 of each pixel become its three bytes, in that order; any
      // higher bits are dropped.
      rgb.push_back(static_cast<std::uint8_t>(p >> 16));
      rgb.push_back(static_cast<std::uint8_t>(p >> 8));
      rgb.push_back(static_cast<std::uint8_t>(p));
    }
  }
  return pictures::EncodePngRgb(w, h, rgb);
}

struct DrawItem {
  std::string file;
  int x = 0, y = 0;
  // Left unset when the picture string does not give them, and passed to DrawPicture that way.
  std::optional<int> w, h, mode;
};

bool ParseSize(const std::string& text, int& w, int& h) {
  // The split is at the first 'x' or 'X': "640x480" gives 640 and 480, while "640" and "6x4x8"
  // fail. Ranges are checked by the caller.
  const auto cross = text.find_first_of("xX");
  if (cross == std::string::npos) return false;
  return ParseInt(std::string_view(text).substr(0, cross), w) &&
         ParseInt(std::string_view(text).substr(cross + 1), h);
}

// FILE[@X,Y[,W,H[,MODE]]]; nullopt (with a reason) when the numbers do not fit one of the forms.
std::optional<DrawItem> ParseDraw(const std::string& text, std::string& why) {
  DrawItem item;
  const auto at = text.rfind('@');
  item.file = text.substr(0, at);
  if (item.file.empty()) {
    why = "no file name in '" + text + "'";
    return std::nullopt;
  }
  if (at == std::string::npos) return item;
  std::vector<int> numbers;
  std::string_view rest = std::string_view(text).substr(at + 1);
  while (true) {
    const auto comma = rest.find(',');
    int v = 0;
    // Each piece between commas must be a whole int, so "1,,2" and a trailing comma fail on the
    // empty piece.
    if (!ParseInt(rest.substr(0, comma), v)) {
      why = "after the last '@' of '" + text + "' expected X,Y or X,Y,W,H or X,Y,W,H,MODE";
      return std::nullopt;
    }
    numbers.push_back(v);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Three numbers, or more than five, match no form and are refused.
  if (numbers.size() != 2 && numbers.size() != 4 && numbers.size() != 5) {
    why = "after the last '@' of '" + text + "' expected 2, 4 or 5 numbers";
    return std::nullopt;
  }
  item.x = numbers[0];
  item.y = numbers[1];
  if (numbers.size() >= 4) {
    item.w = numbers[2];
    item.h = numbers[3];
  }
  if (numbers.size() == 5) item.mode = numbers[4];
  return item;
}

}  // namespace

// All arguments are checked first. Then come the size limit and the write-protect check, and only
// then the drawing, encoding and one atomic write. It returns kExitOk, kExitFailure, or the usage
// status from UsageError.
int RunCompose(int argc, char** argv, const StandardStreams& streams) {
  constexpr std::string_view kVerb = "compose";
  std::optional<std::string> size_text, out;
  std::vector<DrawItem> draws;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      // Earlier arguments have already passed their checks; arguments after the help option are
      // never looked at.
      return FinishStdout(streams, "veldrin-cli compose") ? kExitOk : kExitFailure;
    }
    std::string value;
    bool missing = false;
    if (TakeOption("--size", argc, argv, i, value, missing)) {
      if (missing) return UsageError(kVerb, "--size needs a value WxH");
      // Each single-value option is refused when given twice, rather than the last one winning.
      if (size_text) return UsageError(kVerb, "--size given twice");
      size_text = value;
    } else if (TakeOption("--draw", argc, argv, i, value, missing)) {
      if (missing) return UsageError(kVerb, "--draw needs a value PICTURE");
      std::string why;
      auto item = ParseDraw(value, why);
      if (!item) return UsageError(kVerb, "--draw: " + why);
      // A FIFO would block the reader and a device would be read to its end: only regular files
      // (a name that does not exist draws nothing, as any picture that cannot be loaded).
      if (const std::string problem = PictureFileProblem(item->file, true); !problem.empty())
        return UsageError(kVerb, "--draw " + item->file + ": " + problem);
      // Pictures are kept in command order, which is also the order they are drawn in, so a later
      // one covers an earlier one.
      draws.push_back(std::move(*item));
    } else if (TakeOption("-o", argc, argv, i, value, missing) ||
               TakeOption("--output", argc, argv, i, value, missing)) {
      if (missing) return UsageError(kVerb, "-o needs a file name");
      if (out) return UsageError(kVerb, "-o given twice");
      // Catches "-o=" and "--output=", which give an empty value.
      if (value.empty()) return UsageError(kVerb, "-o needs a file name");
      if (const std::string problem = OutputNameProblem(value); !problem.empty())
        return UsageError(kVerb, "-o " + value + ": " + problem + "; give the picture's file name");
      out = value;
    } else {
      return UsageError(kVerb, "unexpected argument '" + std::string(arg) + "'");
    }
  }
  if (!size_text) return UsageError(kVerb, "--size WxH is required");
  if (!out) return UsageError(kVerb, "-o OUT.bmp (or OUT.png) is required");
  // Checked after parsing, so a missing --size or -o is reported before a bad extension.
  const std::optional<OutputKind> kind = KindOfName(*out);
  if (!kind)
    return UsageError(kVerb, "-o " + *out + ": the canvas picture is written as .bmp or .png, not " +
                                 std::filesystem::path(*out).extension().string());
  int w = 0, h = 0;
  if (!ParseSize(*size_text, w, h))
    return UsageError(kVerb, "--size: expected WxH, got '" + *size_text + "'");
  // W and H include the 1-pixel border; the area written is W-2 by H-2.
  if (w < 3 || h < 3 || w > Canvas::kMaxOuter || h > Canvas::kMaxOuter)
    return UsageError(kVerb, "--size: W and H must be 3 to 32627");

  // Refused before anything is loaded or drawn when the picture could never be made.
  const std::uint64_t stride = (24ull * static_cast<std::uint64_t>(w - 2) + 31) / 32 * 4;
  // The BMP size is 54 header bytes plus rows padded to 4 bytes, computed in 64 bits. For example,
  // W=12 gives a 10-pixel row: (240+31)/32*4 = 32 bytes. The same bound is used when OUT is a PNG.
  if (54 + stride * static_cast<std::uint64_t>(h - 2) > Canvas::kMaxPictureBytes) {
    std::fprintf(stderr, "veldrin-cli compose: a canvas picture of %d x %d pixels is too large to make\n",
                 w - 2, h - 2);
    return kExitFailure;
  }

  // As cp does: a file this user may not write is refused before anything is drawn.
  if (LookAtOutput(*out) == ExistingOutput::WriteProtected)
    return RefuseWriteProtected("veldrin-cli compose", EscapeControls(*out));

  Canvas canvas(w, h);
  // The canvas is cleared before any picture is drawn.
  canvas.Clear();
  for (const DrawItem& d : draws) {
    const pictures::LoadedPicture picture = pictures::LoadPicture(d.file);
    // A picture that fails to load is only reported and does not change the exit status.
    if (!picture) {
      std::fprintf(stderr, "veldrin-cli compose: %s: %s; nothing drawn\n", EscapeControls(d.file).c_str(),
                   ReasonInEnglish(picture.error()).c_str());
      continue;
    }
    canvas.DrawPicture(picture.get(), d.x, d.y, d.w, d.h, d.mode);
  }

  // An empty result from either encoder is reported as too large.
  const std::vector<std::uint8_t> bytes = *kind == OutputKind::Png ? AreaAsPng(canvas) : canvas.GetPicture();
  if (bytes.empty()) {
    std::fprintf(stderr, "veldrin-cli compose: a canvas picture of %d x %d pixels is too large to make\n",
                 canvas.area_width(), canvas.area_height());
    return kExitFailure;
  }
  std::string error;
  // Any write failure ends the run with kExitFailure, after the reason is printed.
  if (!files::WriteFileAtomically(*out, bytes, &error)) {
    std::fprintf(stderr, "veldrin-cli compose: cannot write %s: %s\n", EscapeControls(*out).c_str(), error.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace veldrin::cli
