// APNG: the chunks that make the animation (acTL, fcTL, fdAT) are read here; each frame's image
// data is wrapped into a PNG of its own, decoded by the PNG decoder and composed on the canvas
// with its dispose_op and blend_op. A PNG without acTL before its image data is one frame.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "pictures/animation_internal.h"
#include "pictures/decoders.h"

namespace veldrin::pictures::animation {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

enum DisposeOp : std::uint8_t { kDisposeNone = 0, kDisposeBackground = 1, kDisposePrevious = 2 };
enum BlendOp : std::uint8_t { kBlendSource = 0, kBlendOver = 1 };

std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

struct Chunk {
  char type[5] = {};
  std::span<const std::uint8_t> data;
  std::size_t next = 0;  // where the following chunk starts
  bool Is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The chunk at pos, its length checked against the file and its CRC against its bytes.
AnimationError ReadChunk(std::span<const std::uint8_t> file, std::size_t pos, Chunk& chunk) {
  if (pos > file.size() || file.size() - pos < 12) return AnimationError::Truncated;
  const std::uint32_t length = Be32(file.data() + pos);
  if (length > kMaxChunkLength) return AnimationError::Corrupt;
  if (length > file.size() - pos - 12) return AnimationError::Truncated;
  std::memcpy(chunk.type, file.data() + pos + 4, 4);
  chunk.data = file.subspan(pos + 8, length);
  const std::uint32_t crc = Be32(file.data() + pos + 8 + length);
  if (crc32(crc32(0, nullptr, 0), file.data() + pos + 4, length + 4) != crc) return AnimationError::Corrupt;
  chunk.next = pos + 12 + length;
  return AnimationError::None;
}

struct FrameControl {
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  std::uint16_t delay_num = 0, delay_den = 0;
  std::uint8_t dispose = 0, blend = 0;
  // The chunks holding the frame's image data lie in [data_begin, data_end): IDAT for the
  // default image, fdAT otherwise.
  std::size_t data_begin = 0, data_end = 0;
  bool from_idat = false;
};

// What the walk over the chunks found.
struct Layout {
  std::span<const std::uint8_t> ihdr;
  std::vector<std::span<const std::uint8_t>> header_chunks;  // whole chunks, copied into each frame
  std::uint32_t declared_frames = 0;
  std::uint32_t plays = 0;
  std::vector<FrameControl> frames;
};

// Chunks before the image data that change how it decodes (colours, transparency, colour space).
bool CopiedIntoFrames(const Chunk& c) {
  return c.Is("PLTE") || c.Is("tRNS") || c.Is("gAMA") || c.Is("cHRM") || c.Is("sRGB") || c.Is("iCCP") ||
         c.Is("sBIT");
}

AnimationError WalkChunks(std::span<const std::uint8_t> file, const AnimationLimits& limits, AnimationInfo& info,
                          Layout& layout) {
  Chunk chunk;
  if (auto e = ReadChunk(file, 8, chunk); e != AnimationError::None) return e;
  if (!chunk.Is("IHDR") || chunk.data.size() != 13) return AnimationError::Corrupt;
  layout.ihdr = chunk.data;
  const std::uint32_t width = Be32(chunk.data.data()), height = Be32(chunk.data.data() + 4);
  if (auto e = CheckCanvas(width, height, limits, info); e != AnimationError::None) return e;

  bool seen_actl = false, seen_idat = false, idat_done = false, seen_iend = false;
  std::uint32_t sequence = 0;
  FrameControl* current = nullptr;
  for (std::size_t pos = chunk.next; pos < file.size() && !seen_iend;) {
    const std::size_t at = pos;
    if (auto e = ReadChunk(file, pos, chunk); e != AnimationError::None) return e;
    pos = chunk.next;
    if (chunk.Is("IEND")) {
      seen_iend = true;
    } else if (chunk.Is("IDAT")) {
      if (idat_done) return AnimationError::Corrupt;  // image data must be contiguous
      if (!seen_idat && current != nullptr) {
        current->from_idat = true;
        current->data_begin = at;
      }
      seen_idat = true;
      if (current != nullptr && current->from_idat) current->data_end = pos;
    } else {
      if (seen_idat) idat_done = true;
      if (chunk.Is("acTL")) {
        if (seen_idat) continue;  // too late to make this an animation; ignored as viewers do
        if (seen_actl || chunk.data.size() != 8) return AnimationError::Corrupt;
        seen_actl = true;
        layout.declared_frames = Be32(chunk.data.data());
        layout.plays = Be32(chunk.data.data() + 4);
        if (layout.declared_frames == 0) return AnimationError::NoFrames;
        if (layout.declared_frames > static_cast<std::uint32_t>(std::max(limits.max_frames, 0)))
          return AnimationError::TooManyFrames;
        layout.frames.reserve(layout.declared_frames);
      } else if (chunk.Is("fcTL") || chunk.Is("fdAT")) {
        if (!seen_actl) continue;
        if (chunk.data.size() < 4 || Be32(chunk.data.data()) != sequence) return AnimationError::Corrupt;
        ++sequence;
        if (chunk.Is("fcTL")) {
          if (chunk.data.size() != 26) return AnimationError::Corrupt;
          if (layout.frames.size() >= layout.declared_frames) return AnimationError::Corrupt;
          const std::uint8_t* d = chunk.data.data();
          FrameControl f;
          f.width = Be32(d + 4);
          f.height = Be32(d + 8);
          f.x = Be32(d + 12);
          f.y = Be32(d + 16);
          f.delay_num = Be16(d + 20);
          f.delay_den = Be16(d + 22);
          f.dispose = d[24];
          f.blend = d[25];
          if (f.width == 0 || f.height == 0 || f.dispose > 2 || f.blend > 1 ||
              static_cast<std::uint64_t>(f.x) + f.width > width || static_cast<std::uint64_t>(f.y) + f.height > height)
            return AnimationError::Corrupt;
          // The default image's frame control describes the whole image.
          if (!seen_idat && (f.x != 0 || f.y != 0 || f.width != width || f.height != height))
            return AnimationError::Corrupt;
          if (current != nullptr && current->data_end == 0) return AnimationError::Corrupt;  // a frame without data
          layout.frames.push_back(f);
          current = &layout.frames.back();
        } else {
          if (chunk.data.size() == 4 || current == nullptr || current->from_idat) return AnimationError::Corrupt;
          if (current->data_begin == 0) current->data_begin = at;
          else if (current->data_end != at) return AnimationError::Corrupt;  // another chunk in between
          current->data_end = pos;
        }
      } else if (!seen_idat && CopiedIntoFrames(chunk)) {
        layout.header_chunks.push_back(file.subspan(at, pos - at));
      }
    }
  }
  if (!seen_iend) return AnimationError::Truncated;
  if (!seen_idat) return AnimationError::Corrupt;
  if (layout.frames.size() != layout.declared_frames) return AnimationError::Corrupt;
  if (current != nullptr && current->data_end == 0) return AnimationError::Corrupt;
  return AnimationError::None;
}

// A PNG of one frame: the original's header with the frame's size, the chunks that matter for
// decoding, the frame's image data as one IDAT, and IEND.
AnimationError BuildFramePng(std::span<const std::uint8_t> file, const Layout& layout, const FrameControl& f,
                             std::vector<std::uint8_t>& png) {
  std::size_t data_bytes = 0;
  Chunk chunk;
  for (std::size_t pos = f.data_begin; pos < f.data_end; pos = chunk.next) {
    if (ReadChunk(file, pos, chunk) != AnimationError::None) return AnimationError::Corrupt;
    data_bytes += chunk.data.size() - (f.from_idat ? 0 : 4);
  }
  if (data_bytes > kMaxChunkLength) return AnimationError::Corrupt;
  std::size_t total = 8 + 25 + 12 + data_bytes + 12;
  for (const auto& c : layout.header_chunks) total += c.size();
  png.clear();
  try {
    png.reserve(total);
  } catch (const std::bad_alloc&) {
    return AnimationError::OutOfMemory;
  }
  auto end_chunk = [&png](std::size_t start) {
    PutBe32(png, static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), png.data() + start, png.size() - start)));
  };
  // png is empty here. (An insert at its end makes GCC 12 at -O2 report a write past the reserved
  // block, -Wstringop-overflow and -Warray-bounds: a known false report of that compiler.)
  png.assign(kSignature, kSignature + 8);
  PutBe32(png, 13);
  std::size_t start = png.size();
  png.insert(png.end(), {'I', 'H', 'D', 'R'});
  PutBe32(png, f.width);
  PutBe32(png, f.height);
  png.insert(png.end(), layout.ihdr.begin() + 8, layout.ihdr.end());
  end_chunk(start);
  for (const auto& c : layout.header_chunks) png.insert(png.end(), c.begin(), c.end());
  PutBe32(png, static_cast<std::uint32_t>(data_bytes));
  start = png.size();
  png.insert(png.end(), {'I', 'D', 'A', 'T'});
  for (std::size_t pos = f.data_begin; pos < f.data_end; pos = chunk.next) {
    (void)ReadChunk(file, pos, chunk);
    const auto data = f.from_idat ? chunk.data : chunk.data.subspan(4);
    png.insert(png.end(), data.begin(), data.end());
  }
  end_chunk(start);
  PutBe32(png, 0);
  start = png.size();
  png.insert(png.end(), {'I', 'E', 'N', 'D'});
  end_chunk(start);
  return AnimationError::None;
}

AnimationError FromDecode(DecodeError e) {
  switch (e) {
    case DecodeError::Truncated: return AnimationError::Truncated;
    case DecodeError::Unsupported: return AnimationError::Unsupported;
    case DecodeError::TooLarge: return AnimationError::CanvasTooLarge;
    case DecodeError::OutOfMemory: return AnimationError::OutOfMemory;
    case DecodeError::OverBudget: return AnimationError::OverBudget;
    case DecodeError::Corrupt:
    case DecodeError::Unrecognised: break;
  }
  return AnimationError::Corrupt;
}

std::uint8_t Div255(std::uint32_t v) { return static_cast<std::uint8_t>((v + 127) / 255); }

// src (B, G, R, A) over dst (R, G, B, A), both straight alpha.
void Over(const std::uint8_t* src, std::uint8_t* dst) {
  const std::uint32_t sa = src[3];
  if (sa == 255) {
    dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = 255;
    return;
  }
  if (sa == 0) return;
  const std::uint32_t da = dst[3];
  // Weights in 255ths: the source's sa * 255, what shows of the canvas da * (255 - sa).
  const std::uint32_t ws = sa * 255, wd = da * (255 - sa), wa = ws + wd;
  for (int c = 0; c < 3; ++c)
    dst[c] = static_cast<std::uint8_t>((src[2 - c] * ws + dst[c] * wd + wa / 2) / wa);
  dst[3] = Div255(wa);
}

void Source(const std::uint8_t* src, std::uint8_t* dst) {
  if (src[3] == 0) {
    std::memset(dst, 0, 4);
  } else {
    dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = src[3];
  }
}

AnimationError ReadStillPng(std::span<const std::uint8_t> file, const AnimationLimits& limits,
                            const FrameCallback& on_frame, AnimationInfo& info) {
  // The header's size is checked before the decoder is given the file.
  if (file.size() >= 24 && std::memcmp(file.data() + 12, "IHDR", 4) == 0) {
    if (auto e = CheckCanvas(Be32(file.data() + 16), Be32(file.data() + 20), limits, info); e != AnimationError::None)
      return e;
  }
  Limits decode_limits;
  decode_limits.max_side = limits.max_side;
  decode_limits.max_pixels = limits.max_pixels;
  DecodeResult decoded = DecodePng(file, decode_limits);
  if (auto* e = std::get_if<DecodeError>(&decoded)) return FromDecode(*e);
  Picture& picture = std::get<Picture>(decoded);
  if (auto e = CheckCanvas(picture.width, picture.height, limits, info); e != AnimationError::None) return e;
  const std::uint64_t pixels = static_cast<std::uint64_t>(picture.width) * picture.height;
  if (auto e = CheckWork(1, pixels, pixels, limits); e != AnimationError::None) return e;
  info.frame_count = 1;
  std::uint8_t* p = picture.bgra.data();
  for (std::size_t i = 0; i < pixels; ++i, p += 4) {
    if (p[3] == 0) std::memset(p, 0, 4);
    else std::swap(p[0], p[2]);
  }
  info.frames_read = 1;
  on_frame(Frame(picture.width, picture.height, picture.bgra, 0));
  return AnimationError::None;
}

}  // namespace

AnimationError ReadPng(std::span<const std::uint8_t> file, const AnimationLimits& limits,
                       const FrameCallback& on_frame, AnimationInfo& info) {
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return AnimationError::Unrecognised;
  if (info.kind == AnimationKind::Png) return ReadStillPng(file, limits, on_frame, info);
  Layout layout;
  if (auto e = WalkChunks(file, limits, info, layout); e != AnimationError::None) return e;
  info.frame_count = static_cast<int>(layout.frames.size());
  info.loop_count = static_cast<int>(std::min<std::uint32_t>(layout.plays, INT32_MAX));
  const std::size_t width = static_cast<std::size_t>(info.width), height = static_cast<std::size_t>(info.height);
  std::uint64_t rect_pixels = 0;
  for (const auto& f : layout.frames) rect_pixels += static_cast<std::uint64_t>(f.width) * f.height;
  if (auto e = CheckWork(layout.frames.size(), width * height, rect_pixels, limits); e != AnimationError::None)
    return e;

  const std::size_t stride = width * 4;
  std::vector<std::uint8_t> canvas, saved, png;
  if (!Resize(canvas, stride * height)) return AnimationError::OutOfMemory;
  Limits decode_limits;
  decode_limits.max_side = limits.max_side;
  decode_limits.max_pixels = limits.max_pixels;
  for (std::size_t i = 0; i < layout.frames.size(); ++i) {
    const FrameControl& f = layout.frames[i];
    if (auto e = BuildFramePng(file, layout, f, png); e != AnimationError::None) return e;
    DecodeResult decoded = DecodePng(png, decode_limits);
    if (auto* e = std::get_if<DecodeError>(&decoded)) return FromDecode(*e);
    const Picture& picture = std::get<Picture>(decoded);
    if (picture.width != static_cast<int>(f.width) || picture.height != static_cast<int>(f.height) ||
        picture.bgra.size() < static_cast<std::size_t>(f.width) * f.height * 4)
      return AnimationError::Corrupt;

    // A first frame has nothing before it to go back to: PREVIOUS clears it as BACKGROUND does
    // (which is also what restoring the transparent canvas would give; said here, not left to that).
    const std::uint8_t dispose =
        i == 0 && f.dispose == kDisposePrevious ? std::uint8_t{kDisposeBackground} : f.dispose;
    const std::size_t rect_stride = static_cast<std::size_t>(f.width) * 4;
    std::uint8_t* origin = canvas.data() + f.y * stride + f.x * 4;
    if (dispose == kDisposePrevious) {
      if (!Resize(saved, rect_stride * f.height)) return AnimationError::OutOfMemory;
      for (std::uint32_t y = 0; y < f.height; ++y)
        std::memcpy(saved.data() + y * rect_stride, origin + y * stride, rect_stride);
    }
    for (std::uint32_t y = 0; y < f.height; ++y) {
      const std::uint8_t* src = picture.bgra.data() + y * rect_stride;
      std::uint8_t* dst = origin + y * stride;
      if (f.blend == kBlendOver)
        for (std::uint32_t x = 0; x < f.width; ++x) Over(src + 4 * x, dst + 4 * x);
      else
        for (std::uint32_t x = 0; x < f.width; ++x) Source(src + 4 * x, dst + 4 * x);
    }

    info.frames_read = static_cast<int>(i + 1);
    if (!on_frame(Frame(info.width, info.height, canvas, i, f.delay_num, f.delay_den))) return AnimationError::None;

    if (dispose == kDisposeBackground) {
      for (std::uint32_t y = 0; y < f.height; ++y) std::memset(origin + y * stride, 0, rect_stride);
    } else if (dispose == kDisposePrevious) {
      for (std::uint32_t y = 0; y < f.height; ++y)
        std::memcpy(origin + y * stride, saved.data() + y * rect_stride, rect_stride);
    }
  }
  return AnimationError::None;
}

}  // namespace veldrin::pictures::animation
