// Builders for small GIF, PCX, icon and JPEG files used by the format tests.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "fixtures.h"

namespace veldrin::pictures::testing {

// --- GIF --------------------------------------------------------------------------------------

// Packs codes least significant bit first, the way GIF stores its LZW data.
struct LsbBitWriter {
  Bytes& out;
  std::uint32_t bits = 0;
  unsigned count = 0;
  void Put(unsigned code, unsigned width) {
    bits |= code << count;
    count += width;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  }
  void Flush() {
    if (count > 0) out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    bits = 0;
    count = 0;
  }
};

// LZW data for the given indexes with the given minimum code size: literal codes only, with a
// clear code often enough that the code width never grows.
inline Bytes LzwLiterals(const Bytes& indexes, int min_code_size) {
  const unsigned clear = 1u << min_code_size;
  const unsigned width = static_cast<unsigned>(min_code_size) + 1;
  const std::size_t per_clear = clear - 2;
  Bytes out;
  LsbBitWriter writer{out};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (i % per_clear == 0) writer.Put(clear, width);
    writer.Put(indexes[i], width);
  }
  writer.Put(clear + 1, width);
  writer.Flush();
  return out;
}

inline Bytes SubBlocks(const Bytes& data) {
  Bytes out;
  for (std::size_t i = 0; i < data.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
  }
  out.push_back(0);
  return out;
}

struct GifImage {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<std::uint32_t> local_table;  // 0xRRGGBB, a power of two entries (2..256) or empty
  Bytes indexes;                           // in stored order
  int min_code_size = 8;
};

inline void PutTable(Bytes& out, const std::vector<std::uint32_t>& table) {
  for (std::uint32_t c : table) out.insert(out.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
}

inline unsigned TableBits(std::size_t entries) {
  unsigned bits = 0;
  while ((2u << bits) < entries) ++bits;
  return bits;
}

inline Bytes GifImageBlock(const GifImage& img) {
  Bytes out = {','};
  Bytes desc(8);
  Put16(desc, 0, static_cast<std::uint32_t>(img.left));
  Put16(desc, 2, static_cast<std::uint32_t>(img.top));
  Put16(desc, 4, static_cast<std::uint32_t>(img.width));
  Put16(desc, 6, static_cast<std::uint32_t>(img.height));
  out.insert(out.end(), desc.begin(), desc.end());
  std::uint8_t flags = img.interlaced ? 0x40 : 0;
  if (!img.local_table.empty()) flags |= static_cast<std::uint8_t>(0x80 | TableBits(img.local_table.size()));
  out.push_back(flags);
  PutTable(out, img.local_table);
  out.push_back(static_cast<std::uint8_t>(img.min_code_size));
  const Bytes blocks = SubBlocks(LzwLiterals(img.indexes, img.min_code_size));
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// A GIF89a file: header, global table, the given blocks (extensions, images) and the trailer.
inline Bytes MakeGif(int width, int height, const std::vector<std::uint32_t>& global_table,
                     const std::vector<Bytes>& blocks, bool trailer = true) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0};
  Put16(out, 6, static_cast<std::uint32_t>(width));
  Put16(out, 8, static_cast<std::uint32_t>(height));
  if (!global_table.empty()) out[10] = static_cast<std::uint8_t>(0x80 | TableBits(global_table.size()));
  PutTable(out, global_table);
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  if (trailer) out.push_back(';');
  return out;
}

inline Bytes GraphicControl(int transparent_index) {
  return {'!', 0xF9, 4, static_cast<std::uint8_t>(transparent_index >= 0 ? 1 : 0), 10, 0,
          static_cast<std::uint8_t>(transparent_index >= 0 ? transparent_index : 0), 0};
}

// --- PCX --------------------------------------------------------------------------------------

inline Bytes PcxHeader(int version, int bits, int planes, int x_min, int y_min, int x_max, int y_max,
                       int bytes_per_line) {
  Bytes h(128, 0);
  h[0] = 10;
  h[1] = static_cast<std::uint8_t>(version);
  h[2] = 1;
  h[3] = static_cast<std::uint8_t>(bits);
  Put16(h, 4, static_cast<std::uint32_t>(x_min));
  Put16(h, 6, static_cast<std::uint32_t>(y_min));
  Put16(h, 8, static_cast<std::uint32_t>(x_max));
  Put16(h, 10, static_cast<std::uint32_t>(y_max));
  h[65] = static_cast<std::uint8_t>(planes);
  Put16(h, 66, static_cast<std::uint32_t>(bytes_per_line));
  return h;
}

// Run-length codes bytes: runs of equal bytes and any byte above 191 become count/value pairs.
inline Bytes PcxRle(const Bytes& raw) {
  Bytes out;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t run = 1;
    while (i + run < raw.size() && raw[i + run] == raw[i] && run < 63) ++run;
    if (run > 1 || raw[i] >= 192) {
      out.push_back(static_cast<std::uint8_t>(192 + run));
      out.push_back(raw[i]);
    } else {
      out.push_back(raw[i]);
    }
    i += run;
  }
  return out;
}

// --- Icons ------------------------------------------------------------------------------------

// A BMP-style icon image: header with doubled height, colour table, colour rows (bottom row
// first, unpadded: padding is added) and AND mask rows (bottom row first, unpadded).
inline Bytes IconDib(int width, int height, int bits, const std::vector<std::uint32_t>& table,
                     const std::vector<Bytes>& colour_rows, const std::vector<Bytes>& mask_rows,
                     std::uint32_t compression = 0) {
  Bytes out(40, 0);
  Put32(out, 0, 40);
  Put32(out, 4, static_cast<std::uint32_t>(width));
  Put32(out, 8, static_cast<std::uint32_t>(height * 2));
  Put16(out, 12, 1);
  Put16(out, 14, static_cast<std::uint32_t>(bits));
  Put32(out, 16, compression);
  for (std::uint32_t c : table) out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 0});
  const std::size_t colour_stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  const std::size_t mask_stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  for (const auto& row : colour_rows) {
    Bytes r = row;
    r.resize(colour_stride, 0);
    out.insert(out.end(), r.begin(), r.end());
  }
  for (const auto& row : mask_rows) {
    Bytes r = row;
    r.resize(mask_stride, 0);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

struct IconEntry {
  int width_byte = 0, height_byte = 0, colours_byte = 0;
  Bytes image;
};

inline Bytes MakeIcon(const std::vector<IconEntry>& entries, int type = 1) {
  Bytes out(6 + 16 * entries.size(), 0);
  Put16(out, 2, static_cast<std::uint32_t>(type));
  Put16(out, 4, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t e = 6 + 16 * i;
    out[e] = static_cast<std::uint8_t>(entries[i].width_byte);
    out[e + 1] = static_cast<std::uint8_t>(entries[i].height_byte);
    out[e + 2] = static_cast<std::uint8_t>(entries[i].colours_byte);
    Put32(out, e + 8, static_cast<std::uint32_t>(entries[i].image.size()));
    Put32(out, e + 12, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), entries[i].image.begin(), entries[i].image.end());
  }
  return out;
}

// --- JPEG -------------------------------------------------------------------------------------

// A JPEG of the given samples (components 1, 3 or 4 per pixel; 4 means CMYK as Adobe stores it).
// scans: a progressive scan script to use instead of the default sequential one.
inline Bytes MakeJpeg(int width, int height, int components, const Bytes& samples, int quality = 95,
                      const std::vector<jpeg_scan_info>* scans = nullptr) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (scans != nullptr) {
    c.scan_info = scans->data();
    c.num_scans = static_cast<int>(scans->size());
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(samples.data()) + static_cast<std::size_t>(c.next_scanline) * width * components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// A valid progressive scan script with many scans: for every component the DC coefficient and
// each AC coefficient on its own, first at point transform 10 and then refined bit by bit.
inline std::vector<jpeg_scan_info> ManyScans(int components) {
  std::vector<jpeg_scan_info> scans;
  auto add = [&](int comp, int ss, int se, int ah, int al) {
    jpeg_scan_info s{};
    s.comps_in_scan = 1;
    s.component_index[0] = comp;
    s.Ss = ss;
    s.Se = se;
    s.Ah = ah;
    s.Al = al;
    scans.push_back(s);
  };
  for (int c = 0; c < components; ++c) {
    add(c, 0, 0, 0, 10);
    for (int al = 9; al >= 0; --al) add(c, 0, 0, al + 1, al);
    for (int k = 1; k < 64; ++k) {
      add(c, k, k, 0, 10);
      for (int al = 9; al >= 0; --al) add(c, k, k, al + 1, al);
    }
  }
  return scans;
}

}  // namespace veldrin::pictures::testing
