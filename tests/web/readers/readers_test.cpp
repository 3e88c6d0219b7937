// The browser build's QR readers and writer (zxing-wasm, zbar-wasm behind src/qr), run under node:
// a table of pictures, each read with both readers, with what each must find. With an output
// folder it also writes every picture there as PNG and lists, per picture, whether each reader
// found in the plain passes, for compare_native.sh to hold against ZXingReader and zbarimg.
//
// Usage: node veldrin-readers-test.js SOURCE-DIR [OUTPUT-DIR]. Exits 1 on a failed check.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pictures/pictures.h"
#include "qr/qr_reader.h"
#include "qr/qr_writer.h"

namespace qr = veldrin::qr;

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::printf("  FAIL: %s\n", what.c_str());
  }
}

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

Picture Made(const std::string& text, qr::EcLevel level, int* version) {
  const qr::CodeResult made = qr::MakeCode(text, level, 300, 300);
  Check(made.error == qr::CodeError::None, "MakeCode(\"" + text + "\") failed");
  if (!made.picture) return {};
  *version = made.picture->symbol.version();
  return {made.picture->width, made.picture->height, made.picture->pixels};
}

Picture Sample(const std::string& source_dir) {
  const std::string path = source_dir + "/samples/qr.png";
  const veldrin::pictures::LoadedPicture loaded = veldrin::pictures::LoadPicture(path);
  Check(static_cast<bool>(loaded), "cannot load " + path);
  if (!loaded) return {};
  const auto rendered = veldrin::pictures::RenderPicture(*loaded.get(), 0xFFFFFF);
  if (!rendered) return {};
  return {rendered->width, rendered->height, rendered->pixels};
}

Picture Inverted(Picture p) {
  for (std::uint32_t& v : p.pixels) v = 0xFF000000u | (~v & 0xFFFFFFu);
  return p;
}

// Turned a quarter clockwise: the top-left corner goes to the top-right.
Picture Turned(const Picture& p) {
  Picture t{p.height, p.width, std::vector<std::uint32_t>(p.pixels.size())};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) t.pixels[static_cast<std::size_t>(x) * t.width + (p.height - 1 - y)] = p.pixels[static_cast<std::size_t>(y) * p.width + x];
  return t;
}

// Grey noise, the same on every run.
Picture Noise(int size) {
  Picture p{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size)};
  std::uint32_t state = 12345;
  for (std::uint32_t& v : p.pixels) {
    state = state * 1103515245u + 12345u;
    const std::uint32_t g = (state >> 16) & 0xFF;
    v = 0xFF000000u | g << 16 | g << 8 | g;
  }
  return p;
}

struct Corner {
  double x, y;
};

struct Case {
  std::string name;
  Picture picture;
  qr::Passes passes;
  bool found;                         // by both readers
  std::string text;
  std::string ec_level;               // ZXing's; empty: not checked
  int version = 0;                    // both readers' (zbar's measured); 0: not checked
  // Where the symbol's top-left corner lies: ZXing's first corner, and zbar's once its version is
  // measured (which turns zbar's outline to the symbol's order).
  std::optional<Corner> top_left;
  // zbar's text is not compared: the writer stores text that ISO 8859-1 holds in it without a
  // marker (the standard's default), and zbar-wasm guesses another character set for it
  // ("caf饒cr鑪e"); ZXing reads it, and a verdict needs one reader that reads.
  bool zbar_guesses_charset = false;
};

bool Near(const qr::Point& p, const Corner& c) { return std::fabs(p.x - c.x) <= 2 && std::fabs(p.y - c.y) <= 2; }

std::string Describe(const qr::Reading& r) {
  if (!r.found) return "nothing";
  char corners[160];
  std::snprintf(corners, sizeof corners, "(%.0f,%.0f) (%.0f,%.0f) (%.0f,%.0f) (%.0f,%.0f)", r.corners[0].x, r.corners[0].y,
                r.corners[1].x, r.corners[1].y, r.corners[2].x, r.corners[2].y, r.corners[3].x, r.corners[3].y);
  return "\"" + r.text + "\" version " + std::to_string(r.version) + " level " +
         (r.ec_level.empty() ? "-" : r.ec_level) + (r.harder_pass ? " (harder pass)" : "") + " corners " + corners;
}

void WritePng(const Picture& p, const std::string& path) {
  qr::CodePicture code;
  code.width = p.width;
  code.height = p.height;
  code.pixels.resize(p.pixels.size());
  // EncodePng writes grey levels from the low byte: every picture here is grey already.
  for (std::size_t i = 0; i < p.pixels.size(); ++i) code.pixels[i] = p.pixels[i];
  const std::vector<std::uint8_t> png = qr::EncodePng(code);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: veldrin-readers-test SOURCE-DIR [OUTPUT-DIR]\n");
    return 2;
  }
  const std::string source_dir = argv[1];
  const std::string out_dir = argc > 2 ? argv[2] : "";

  for (const auto& [name, version] : qr::LibraryVersions()) std::printf("%s %s\n", name.c_str(), version.c_str());
  Check(qr::Available(qr::Engine::ZXing) && qr::Available(qr::Engine::Zbar) && qr::WriterAvailable(),
        "zxing-wasm and zbar-wasm must both be loaded");
  bool versions_named = false;
  for (const auto& [name, version] : qr::LibraryVersions())
    versions_named |= name == "zxing-wasm" && version.find("(ZXing-C++ ") != std::string::npos;
  Check(versions_named, "LibraryVersions names zxing-wasm and the ZXing-C++ it is built from");

  const std::string address = "https://veldrin.example/";
  const Picture sample = Sample(source_dir);
  int v_l = 0, v_m = 0, v_q = 0, v_h = 0, v_cn = 0, v_kanji = 0, v_latin = 0;
  std::vector<Case> cases;
  // samples/qr.png: a version 3 code at level H, its symbol from (32, 32) to (264, 264).
  cases.push_back({"sample", sample, qr::Passes::Plain, true, address, "H", 3, Corner{32, 32}});
  cases.push_back({"sample-turned", Turned(sample), qr::Passes::Plain, true, address, "H", 3, Corner{264, 32}});
  cases.push_back({"sample-inverted", Inverted(sample), qr::Passes::Plain, false, "", "", 0, {}});
  cases.push_back({"sample-inverted-pass", Inverted(sample), qr::Passes::WithInverted, true, address, "H", 3, Corner{32, 32}});
  cases.push_back({"noise", Noise(200), qr::Passes::WithInverted, false, "", "", 0, {}});
  cases.push_back({"made-L", Made(address, qr::EcLevel::L, &v_l), qr::Passes::Plain, true, address, "L", v_l, {}});
  cases.push_back({"made-M", Made(address, qr::EcLevel::M, &v_m), qr::Passes::Plain, true, address, "M", v_m, {}});
  cases.push_back({"made-Q", Made(address, qr::EcLevel::Q, &v_q), qr::Passes::Plain, true, address, "Q", v_q, {}});
  cases.push_back({"made-H", Made(address, qr::EcLevel::H, &v_h), qr::Passes::Plain, true, address, "H", v_h, {}});
  // Chinese text: one that Shift JIS cannot hold (stored as UTF-8 behind its ECI marker, as
  // natively), one it can (stored in the Kanji mode by zxing-wasm's writer): both must read back
  // as written.
  const std::string chinese = "长按识别二维码：指纹二维码", kanji = "中文";
  cases.push_back({"chinese", Made(chinese, qr::EcLevel::H, &v_cn), qr::Passes::Plain, true, chinese, "H", v_cn, {}});
  cases.push_back({"chinese-kanji", Made(kanji, qr::EcLevel::M, &v_kanji), qr::Passes::Plain, true, kanji, "M", v_kanji, {}});
  // Text ISO-8859-1 holds: stored in it without a marker by zxing-wasm's writer.
  const std::string latin = "café crème";
  cases.push_back({"latin-1", Made(latin, qr::EcLevel::Q, &v_latin), qr::Passes::Plain, true, latin, "Q", v_latin, {}, true});

  std::string manifest;
  for (const Case& c : cases) {
    std::printf("%s (%dx%d%s)\n", c.name.c_str(), c.picture.width, c.picture.height,
                c.passes == qr::Passes::WithInverted ? ", inverted pass too" : "");
    const qr::Readings readings = qr::ReadEach(c.picture.pixels.data(), c.picture.width, c.picture.height, 0, c.passes);
    for (qr::Engine engine : qr::kEngines) {
      const qr::Reading& r = readings.of(engine);
      const std::string who = c.name + ", " + qr::EngineName(engine);
      std::printf("  %-9s %s\n", qr::EngineName(engine), Describe(r).c_str());
      Check(r.found == c.found, who + (c.found ? ": nothing found" : ": a code found in a picture without one"));
      if (!r.found || !c.found) continue;
      if (!(engine == qr::Engine::Zbar && c.zbar_guesses_charset))
        Check(r.text == c.text, who + ": text \"" + r.text + "\", not \"" + c.text + "\"");
      Check(r.engine == engine, who + ": reading credited to the other reader");
      if (c.version > 0) Check(r.version == c.version, who + ": version " + std::to_string(r.version) + ", not " + std::to_string(c.version));
      if (engine == qr::Engine::ZXing && !c.ec_level.empty())
        Check(r.ec_level == c.ec_level, who + ": level \"" + r.ec_level + "\", not " + c.ec_level);
      if (c.top_left) Check(Near(r.corners[0], *c.top_left), who + ": the first corner is not the symbol's top-left one");
      if (c.passes == qr::Passes::WithInverted) Check(r.harder_pass, who + ": an inverted code found in a plain pass");
    }
    // One line a picture, tab-separated: name, what each reader found ("none" or the text).
    if (c.passes == qr::Passes::Plain) {
      manifest += c.name;
      for (qr::Engine engine : qr::kEngines)
        manifest += "\t" + (readings.of(engine).found ? readings.of(engine).text : std::string("none"));
      manifest += "\n";
    }
    if (!out_dir.empty() && c.passes == qr::Passes::Plain) WritePng(c.picture, out_dir + "/" + c.name + ".png");
  }

  // What the writer refuses.
  struct Refusal {
    std::string text;
    qr::EcLevel level;
    qr::CodeError error;
  };
  const std::vector<Refusal> refusals = {
      {"", qr::EcLevel::H, qr::CodeError::Empty},
      {"\xff\xfe", qr::EcLevel::H, qr::CodeError::NotUtf8},
      {std::string(1274, 'x'), qr::EcLevel::H, qr::CodeError::TooLong},
      {std::string(1273, 'x'), qr::EcLevel::H, qr::CodeError::None},
  };
  for (const Refusal& r : refusals) {
    qr::CodeError error = qr::CodeError::None;
    const std::optional<qr::Symbol> symbol = qr::Encode(r.text, r.level, &error);
    Check(error == r.error && symbol.has_value() == (r.error == qr::CodeError::None),
          "Encode of " + std::to_string(r.text.size()) + " bytes: error " + std::to_string(static_cast<int>(error)) +
              ", not " + std::to_string(static_cast<int>(r.error)));
    if (symbol) Check(symbol->modules == 177, "1273 bytes at H take version 40");
  }

  if (!out_dir.empty()) std::ofstream(out_dir + "/found.txt") << manifest;
  std::printf(failures == 0 ? "all checks passed\n" : "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
