// Small picture files built in memory for the tests.
#pragma once

#include <unistd.h>

#include <png.h>

#include <csetjmp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "formats/bmp_layout.h"

namespace veldrin::pictures::testing {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A BMP file with a 40-byte information header. rows holds the stored rows without padding, in
// stored order; palette entries are 0x00RRGGBB.
inline Bytes MakeBmp(int width, int height, int bits, const std::vector<std::uint32_t>& palette,
                     const std::vector<Bytes>& rows, std::uint32_t colours_used = 0) {
  const std::size_t stride = bmp_layout::RowStride(static_cast<std::uint64_t>(width < 0 ? -width : width),
                                                   static_cast<unsigned>(bits));
  Bytes data(stride * rows.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r)
    std::memcpy(data.data() + r * stride, rows[r].data(), std::min(rows[r].size(), stride));
  return bmp_test::BmpFile({.width = width, .height = height, .bits = static_cast<unsigned>(bits),
                           .colours_used = colours_used, .palette = palette},
                          data);
}

// A PNG file of straight BGRA pixels.
inline Bytes MakePng(int width, int height, const Bytes& bgra) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), 0, nullptr);
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// A PNG written with libpng's full interface: `head` sets the chunks before the image data,
// `rows` are the stored rows (one byte per index where `pack` asks libpng to pack them); libpng
// interlaces them when the header says so. Empty when libpng refuses.
inline Bytes WritePngRows(const std::function<void(png_structp, png_infop)>& head,
                          std::vector<std::vector<std::uint8_t>>& rows, bool pack = false) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp w, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(w));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  head(png, info);
  png_write_info(png, info);
  if (pack) png_set_packing(png);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A 16-bit greyscale PNG, optionally Adam7-interlaced.
inline Bytes MakeGrey16Png(int width, int height, const std::vector<std::uint16_t>& grey, bool interlaced) {
  std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    auto& row = rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const std::uint16_t v = grey[static_cast<std::size_t>(y * width + x)];
      row.push_back(static_cast<std::uint8_t>(v >> 8));
      row.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
  }
  return WritePngRows(
      [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 16,
                     PNG_COLOR_TYPE_GRAY, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      },
      rows);
}

// A palette PNG: `indices` one per pixel (packed by libpng for `bits` below 8), `palette`
// 0xRRGGBB, `alpha` the tRNS entries (may be fewer than the palette, or none), optionally a gAMA
// chunk and Adam7 interlacing. libpng does not check the indices against the palette, so a file
// with indices beyond it can be made too.
struct PalettePng {
  int width = 0, height = 0, bits = 8;
  std::vector<std::uint8_t> indices;
  std::vector<std::uint32_t> palette;
  std::vector<std::uint8_t> alpha;
  double gamma = 0;  // 0: no gAMA chunk
  bool interlaced = false;
};
inline Bytes MakePalettePng(const PalettePng& p) {
  std::vector<png_color> colours;
  for (std::uint32_t c : p.palette)
    colours.push_back(png_color{static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
  std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(p.height));
  for (int y = 0; y < p.height; ++y)
    rows[static_cast<std::size_t>(y)].assign(p.indices.begin() + y * p.width, p.indices.begin() + (y + 1) * p.width);
  return WritePngRows(
      [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), p.bits,
                     PNG_COLOR_TYPE_PALETTE, p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
        if (!p.alpha.empty())
          png_set_tRNS(png, info, const_cast<png_bytep>(p.alpha.data()), static_cast<int>(p.alpha.size()), nullptr);
        if (p.gamma > 0) png_set_gAMA(png, info, p.gamma);
      },
      rows, p.bits < 8);
}

// A file in a fresh temporary directory, removed with the object.
class TempFile {
 public:
  TempFile(const std::string& name, const Bytes& contents) {
    dir_ = std::filesystem::temp_directory_path() /
           ("veldrin-pictures-" + std::to_string(::getpid()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
            std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / name).string();
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(contents.data()),
                                                 static_cast<std::streamsize>(contents.size()));
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::string path_;
};

inline Bytes ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace veldrin::pictures::testing
