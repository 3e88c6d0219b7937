// Helpers for the conformance tests over the shared picture corpora.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/pictures.h"
#include "fixtures.h"

namespace veldrin::pictures::testing {

namespace fs = std::filesystem;

// The corpora root from $VELDRIN_CORPORA, or nullopt when it is not there.
inline std::optional<fs::path> CorporaRoot() {
  const char* env = std::getenv("VELDRIN_CORPORA");
  if (env == nullptr || *env == '\0') return std::nullopt;
  const fs::path root(env);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::nullopt;
  return root;
}

// Skips the test when the corpus folder is absent; otherwise sets dir to it.
#define REQUIRE_CORPUS(dir, sub)                                                  \
  fs::path dir;                                                                  \
  {                                                                              \
    const auto root_ = ::veldrin::pictures::testing::CorporaRoot();              \
    if (!root_ || !fs::is_directory(*root_ / (sub)))                             \
      GTEST_SKIP() << "corpus folder " << (sub) << " not found (VELDRIN_CORPORA)"; \
    dir = *root_ / (sub);                                                        \
  }

// Straight RGBA, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// A reference PNG read with libpng into 8-bit RGBA. libpng's simplified reading takes 16-bit
// samples as linear light and would re-encode them as sRGB on the way to 8 bits; 16-bit references
// are therefore read as they are stored and rounded to 8 bits. (libpng gives the colours of partly
// transparent 16-bit pixels premultiplied: compare those references with opaque_only.)
inline std::optional<Image> ReadPngReference(const fs::path& path) {
  const Bytes file = ReadFileBytes(path);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  const bool sixteen = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
  image.format = sixteen ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_RGBA;
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  std::vector<std::uint8_t> buffer(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  if (!sixteen) {
    out.rgba = std::move(buffer);
    return out;
  }
  out.rgba.resize(buffer.size() / 2);
  for (std::size_t i = 0; i < out.rgba.size(); ++i) {
    std::uint16_t v;
    std::memcpy(&v, buffer.data() + i * 2, 2);
    out.rgba[i] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
  }
  return out;
}

// What a decoded picture looks like: icons, PNGs and WebPs with their own alpha, everything else as
// RenderPicture draws it (opaque).
inline Image ToImage(const Picture& picture) {
  Image out;
  out.width = picture.width;
  out.height = picture.height;
  if (picture.kind == Kind::Png || picture.kind == Kind::Webp || picture.kind == Kind::Icon ||
      picture.kind == Kind::Cursor) {
    out.rgba = picture.bgra;
    for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4) std::swap(out.rgba[i], out.rgba[i + 2]);
    return out;
  }
  const auto rendered = RenderPicture(picture, 0xFFFFFF);
  if (!rendered) return out;
  out.rgba.reserve(rendered->pixels.size() * 4);
  for (std::uint32_t p : rendered->pixels) {
    out.rgba.push_back((p >> 16) & 0xFF);
    out.rgba.push_back((p >> 8) & 0xFF);
    out.rgba.push_back(p & 0xFF);
    out.rgba.push_back(p >> 24);
  }
  return out;
}

// Compares two images: the alpha must agree, and the colour wherever the reference is not fully
// transparent. opaque_only compares only pixels that are opaque in the reference (for renderings
// that have no transparency). Returns an empty string when they match, else what differs.
inline std::string Compare(const Image& ours, const Image& ref, bool opaque_only = false, int tolerance = 0) {
  std::ostringstream why;
  if (ours.width != ref.width || ours.height != ref.height) {
    why << "size " << ours.width << "x" << ours.height << " vs reference " << ref.width << "x" << ref.height;
    return why.str();
  }
  if (ours.rgba.size() != ref.rgba.size()) return "pixel buffer sizes differ";
  std::size_t bad = 0;
  for (std::size_t i = 0; i < ref.rgba.size(); i += 4) {
    const int ra = ref.rgba[i + 3], oa = ours.rgba[i + 3];
    bool same = true;
    if (opaque_only) {
      if (ra != 255) continue;
    } else if (std::abs(ra - oa) > tolerance) {
      same = false;
    }
    if (same && ra != 0)
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(ours.rgba[i + c]) - int(ref.rgba[i + c])) > tolerance) same = false;
    if (!same) {
      if (bad == 0) {
        const std::size_t p = i / 4;
        why << "first difference at (" << p % static_cast<std::size_t>(ref.width) << ","
            << p / static_cast<std::size_t>(ref.width) << "): ours " << int(ours.rgba[i]) << ","
            << int(ours.rgba[i + 1]) << "," << int(ours.rgba[i + 2]) << "," << oa << " reference "
            << int(ref.rgba[i]) << "," << int(ref.rgba[i + 1]) << "," << int(ref.rgba[i + 2]) << "," << ra;
      }
      ++bad;
    }
  }
  if (bad == 0) return {};
  why << " (" << bad << " pixels differ)";
  return why.str();
}

// ImageMagick's reading of a file's first image as 8-bit RGBA, made at test time; nullopt when
// convert is not installed or fails.
inline bool HaveImageMagick() { return fs::exists("/usr/bin/convert") && fs::exists("/usr/bin/identify"); }

inline std::optional<Image> ImageMagickReference(const fs::path& path) {
  if (!HaveImageMagick()) return std::nullopt;
  const fs::path out = fs::temp_directory_path() / ("veldrin-im-" + std::to_string(::getpid()) + ".rgba");
  const std::string quoted = "'" + path.string() + "[0]'";
  std::FILE* pipe = ::popen(("/usr/bin/identify -format '%w %h' " + quoted + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  Image img;
  const int got = std::fscanf(pipe, "%d %d", &img.width, &img.height);
  ::pclose(pipe);
  if (got != 2) return std::nullopt;
  const std::string cmd = "/usr/bin/convert " + quoted + " -depth 8 'RGBA:" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  img.rgba = ReadFileBytes(out);
  std::error_code ec;
  fs::remove(out, ec);
  if (img.rgba.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4)
    return std::nullopt;
  return img;
}

// Pillow's reading of a file's first image as 8-bit RGBA, made at test time with the system's
// Python; nullopt when Pillow is not installed or fails.
inline bool HavePillow() {
  return fs::exists("/usr/bin/python3") && std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
}

inline std::optional<Image> PillowReference(const fs::path& path) {
  const fs::path out = fs::temp_directory_path() / ("veldrin-pil-" + std::to_string(::getpid()) + ".rgba");
  const std::string script =
      "import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
      "open(sys.argv[2], 'wb').write(im.tobytes()); print(im.width, im.height)";
  const std::string cmd = "/usr/bin/python3 -c \"" + script + "\" '" + path.string() + "' '" + out.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  Image img;
  const int got = std::fscanf(pipe, "%d %d", &img.width, &img.height);
  const int status = ::pclose(pipe);
  if (got != 2 || status != 0) return std::nullopt;
  img.rgba = ReadFileBytes(out);
  std::error_code ec;
  fs::remove(out, ec);
  if (img.rgba.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4)
    return std::nullopt;
  return img;
}

// Decodes a file; the picture or the error.
inline DecodeResult DecodeFile(const fs::path& path, const Limits& limits = {}) {
  const Bytes bytes = ReadFileBytes(path);
  return Decode(bytes, limits);
}

inline std::string Outcome(const DecodeResult& r) {
  if (const auto* e = std::get_if<DecodeError>(&r)) return std::string("error: ") + DescribeError(*e);
  const auto& p = std::get<Picture>(r);
  return "decoded " + std::to_string(p.width) + "x" + std::to_string(p.height);
}

// Every regular file under dir (recursively), sorted.
inline std::vector<fs::path> FilesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

inline bool HasExtension(const fs::path& p, std::initializer_list<const char*> exts) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : exts)
    if (ext == e) return true;
  return false;
}

// Tab-separated lines of a text file, split into fields.
inline std::vector<std::vector<std::string>> ReadTsv(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

}  // namespace veldrin::pictures::testing
