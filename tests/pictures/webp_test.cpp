// WebP: still pictures and the first frame of animated ones, on files made here with libwebp's
// encoder and muxer, and the libwebp conformance files.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstdlib>

#include "pictures/decoders.h"
#include "corpus.h"

namespace veldrin::pictures::testing {
namespace {

// A lossless WebP of straight BGRA pixels, kept exactly (also the colour of transparent ones).
Bytes EncodeLossless(int width, int height, const Bytes& bgra) {
  WebPConfig config;
  WebPPicture picture;
  // If either init call fails, this returns an empty file before the expectation at the end runs.
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {};
  config.lossless = 1;
  // exact keeps the colour of fully transparent pixels, which the encoder may otherwise change;
  // the still test compares every byte, including the zeros of its transparent pixel.
  config.exact = 1;
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  // WebPEncode hands its output to this writer callback, which appends it to the memory writer
  // reached through custom_ptr.
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  Bytes file;
  // The stride is width * 4 bytes: four bytes per BGRA pixel and no row padding. Bytes are copied
  // out only when both import and encode succeed, so any failure leaves the file empty.
  if (WebPPictureImportBGRA(&picture, bgra.data(), width * 4) && WebPEncode(&config, &picture))
    file.assign(writer.mem, writer.mem + writer.size);
  // Both buffers are freed on success and failure alike, after the bytes were copied into file.
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  EXPECT_FALSE(file.empty());
  return file;
}

// One animation frame: its place and size on the canvas, and its straight BGRA pixels, width *
// height * 4 bytes.
struct Frame {
  int x = 0, y = 0;  // even offsets on the canvas
  int width = 0, height = 0;
  Bytes bgra;
};

// An animated WebP of lossless frames placed on a canvas, each drawn over the canvas left by the
// previous one (no blending, no disposal).
Bytes EncodeAnimation(int canvas_width, int canvas_height, const std::vector<Frame>& frames) {
  WebPMux* mux = WebPMuxNew();
  std::vector<Bytes> streams;
  // Every frame is encoded first, so each WebPData below points into an encoded stream.
  for (const auto& f : frames) streams.push_back(EncodeLossless(f.width, f.height, f.bgra));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    WebPMuxFrameInfo info{};
    info.bitstream = WebPData{streams[i].data(), streams[i].size()};
    info.x_offset = frames[i].x;
    info.y_offset = frames[i].y;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = WEBP_MUX_NO_BLEND;
    // copy_data 1 makes the mux keep its own copy of the bitstream, so streams can go away once
    // assembly is done.
    EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
  }
  const WebPMuxAnimParams params{0x00FF0000u, 0};  // a red background colour that is only a hint
  EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
  // The canvas size is given rather than taken from the frames, so it can exceed every frame, as
  // with the 2 x 2 frame on an 8 x 6 canvas below.
  EXPECT_EQ(WebPMuxSetCanvasSize(mux, canvas_width, canvas_height), WEBP_MUX_OK);
  WebPData assembled;
  WebPDataInit(&assembled);
  EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
  // The bytes are copied before WebPDataClear frees the assembled buffer.
  Bytes file(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return file;
}

// Pixels come out in B, G, R, A byte order: Solid(2, 1, 0, 0, 255) gives two opaque red pixels,
// {0, 0, 255, 255, 0, 0, 255, 255}.
Bytes Solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 255) {
  Bytes out;
  for (int i = 0; i < width * height; ++i) out.insert(out.end(), {b, g, r, a});
  return out;
}

// On an error this records a non-fatal failure and returns a static empty Picture, so the test
// goes on reading fields. On success the reference points into r, which the caller must keep
// alive.
const Picture& MustDecode(const DecodeResult& r) {
  static const Picture empty;
  if (const auto* e = std::get_if<DecodeError>(&r)) {
    ADD_FAILURE() << DescribeError(*e);
    return empty;
  }
  return std::get<Picture>(r);
}

TEST(Webp, StillLosslessKeepsItsPixelsAndAlpha) {
  // BGRA: opaque blue, half-transparent red, fully transparent, opaque white.
  const Bytes bgra = {255, 0, 0, 255, 0, 0, 255, 128, 0, 0, 0, 0, 255, 255, 255, 255};
  const Bytes file = EncodeLossless(2, 2, bgra);
  ASSERT_EQ(Sniff(file), Kind::Webp);
  const DecodeResult r = Decode(file);
  const Picture& p = MustDecode(r);
  EXPECT_EQ(p.kind, Kind::Webp);
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.bgra, bgra);
  // Drawn like a PNG: what is not opaque is laid onto the background colour.
  const auto rendered = RenderPicture(p, 0xFFFFFF);
  ASSERT_TRUE(rendered);
  // Rendered pixels are 0xAARRGGBB words: opaque blue is 0xFF0000FF, the half-transparent red over
  // white keeps R at 0xFF with G and B near half, and the transparent pixel becomes the white
  // background.
  EXPECT_EQ(rendered->pixels, (std::vector<std::uint32_t>{0xFF0000FF, 0xFFFF7E7E, 0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(Webp, LossyStillDecodesToItsSize) {
  const Bytes bgra = Solid(33, 17, 0, 200, 0);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeBGRA(bgra.data(), 33, 17, 33 * 4, 90.0f, &out);
  const Bytes file(out, out + size);
  WebPFree(out);
  const DecodeResult r = Decode(file);
  const Picture& p = MustDecode(r);
  ASSERT_EQ(p.width, 33);
  ASSERT_EQ(p.height, 17);
  // Lossy: near the colour it was made from, and opaque.
  for (std::size_t i = 0; i < p.bgra.size(); i += 4) {
    // Lossy coding drifts: green must stay within 4 of 200 and blue plus red within 8. The pixel
    // index is printed on failure.
    ASSERT_LE(std::abs(p.bgra[i + 1] - 200), 4) << i / 4;
    ASSERT_LE(p.bgra[i] + p.bgra[i + 2], 8) << i / 4;
    ASSERT_EQ(p.bgra[i + 3], 255) << i / 4;
  }
}

// The first frame as it stands on the canvas: the canvas is the picture's size, what the frame
// does not cover is transparent (the background colour is only a hint), later frames are not used.
TEST(Webp, AnimationGivesItsFirstFrameOnTheCanvas) {
  const Frame first{2, 2, 2, 1, Solid(2, 1, 0, 0, 255)};  // red, at (2, 2)
  const Frame second{0, 0, 6, 4, Solid(6, 4, 255, 0, 0)};  // blue, everywhere
  const Bytes file = EncodeAnimation(6, 4, {first, second});
  ASSERT_EQ(Sniff(file), Kind::Webp);
  const DecodeResult r = Decode(file);
  const Picture& p = MustDecode(r);
  ASSERT_EQ(p.width, 6);
  ASSERT_EQ(p.height, 4);
  // Everything starts transparent black; only row 2, columns 2 and 3, get red and alpha. For x = 2
  // the byte index is (2 * 6 + 2) * 4 = 56, so bytes 58 and 59 are set. Any blue would mean the
  // second frame was used.
  Bytes want = Solid(6, 4, 0, 0, 0, 0);
  for (int x = 2; x < 4; ++x) {
    const std::size_t at = static_cast<std::size_t>(2 * 6 + x) * 4;
    want[at + 2] = 255;
    want[at + 3] = 255;
  }
  EXPECT_EQ(p.bgra, want);
}

TEST(Webp, BrokenAndOversizedFilesFail) {
  const Bytes good = EncodeLossless(40, 30, Solid(40, 30, 1, 2, 3));
  const Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes scrambled = good;
  // The first 30 bytes stay intact, so the file still sniffs as WebP and its headers parse; only
  // the data after them is garbled.
  for (std::size_t i = 30; i < scrambled.size(); ++i) scrambled[i] ^= 0x5A;
  // The RIFF size field says 4, which covers just "WEBP": no chunk follows.
  Bytes riff_only = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
  const Bytes animation = EncodeAnimation(6, 4, {Frame{0, 0, 6, 4, Solid(6, 4, 9, 9, 9)}});
  // The only frame is the last thing in the file, so dropping 6 bytes cuts inside it.
  const Bytes animation_cut(animation.begin(), animation.end() - 6);
  struct Case {
    const char* what;
    // A reference is enough: every referenced file is a local that outlives the cases array.
    const Bytes& file;
    Limits limits;
    std::vector<DecodeError> errors;  // any of these
  };
  const Case cases[] = {
      {"cut in half", cut, {}, {DecodeError::Truncated}},
      {"scrambled after the header", scrambled, {}, {DecodeError::Corrupt, DecodeError::Truncated}},
      {"RIFF header without chunks", riff_only, {}, {DecodeError::Corrupt}},
      {"wider than the limits", good, Limits{39, 1u << 20}, {DecodeError::TooLarge}},
      {"more pixels than the limits", good, Limits{100, 40 * 30 - 1}, {DecodeError::TooLarge}},
      {"animation larger than the limits", animation, Limits{5, 1u << 20}, {DecodeError::TooLarge}},
      {"animation cut inside its frame", animation_cut, {}, {DecodeError::Corrupt, DecodeError::Truncated}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodeResult r = Decode(c.file, c.limits);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(r)) << Outcome(r);
    const DecodeError e = std::get<DecodeError>(r);
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), e), c.errors.end()) << DescribeError(e);
  }
}

TEST(Webp, LoadedAndMeasuredFromFiles) {
  TempFile still("qr.webp", EncodeLossless(21, 13, Solid(21, 13, 0, 0, 0)));
  // The .png name on WebP bytes checks that measuring goes by the file's content, not its
  // extension.
  TempFile animated("anim.png", EncodeAnimation(8, 6, {Frame{0, 0, 2, 2, Solid(2, 2, 0, 0, 0)}}));
  const std::int32_t n = LoadPicture(still.path());
  // Zero means the load failed; the handle is released once its kind is checked.
  ASSERT_NE(n, 0);
  EXPECT_EQ(Lookup(n)->kind, Kind::Webp);
  ReleasePicture(n);
  EXPECT_EQ(PictureWidth(still.path()), 21);
  EXPECT_EQ(PictureHeight(still.path()), 13);
  EXPECT_EQ(PictureWidth(animated.path()), 8);
  EXPECT_EQ(PictureHeight(animated.path()), 6);
}

// --- libwebp's conformance files ---------------------------------------------------------------

// The md5 of dwebp's PAM output: a header and then R, G, B, A bytes, top row first.
std::string PamMd5(const Picture& p) {
  std::string pam = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::string pixels(p.bgra.begin(), p.bgra.end());
  // Swapping bytes 0 and 2 of each pixel turns BGRA into the R, G, B, A order of the PAM file.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  pam += pixels;
  // The process id in the name keeps test processes running at once from sharing one file.
  const fs::path tmp = fs::temp_directory_path() / ("veldrin-webp-" + std::to_string(::getpid()) + ".pam");
  {
    std::ofstream(tmp, std::ios::binary).write(pam.data(), static_cast<std::streamsize>(pam.size()));
  }
  std::string md5;
  // md5sum prints the 32-digit hash first, and %32s reads only that. If popen or the read fails,
  // md5 stays empty and the comparison fails.
  if (std::FILE* pipe = ::popen(("md5sum '" + tmp.string() + "'").c_str(), "r")) {
    char buf[64] = {};
    if (std::fscanf(pipe, "%32s", buf) == 1) md5 = buf;
    ::pclose(pipe);
  }
  std::error_code ec;
  fs::remove(tmp, ec);
  return md5;
}

TEST(WebpCorpus, EveryFileDecodesAndMatchesDwebp) {
  REQUIRE_CORPUS(dir, "webp-libwebp-test-data");
  std::map<std::string, std::string> expected;  // file name -> md5 of its PAM
  for (const auto& row : ReadTsv(dir / "libwebp_tests.md5")) {
    const std::string& line = row[0];
    // Lines read "hash  name" with two spaces. Only names ending in .webp.pam are kept, stored
    // under the name without ".pam", so "a.webp.pam" becomes "a.webp".
    const std::size_t space = line.find("  ");
    if (space == std::string::npos) continue;
    const std::string name = line.substr(space + 2);
    if (name.size() > 9 && name.compare(name.size() - 9, 9, ".webp.pam") == 0)
      expected[name.substr(0, name.size() - 4)] = line.substr(0, space);
  }
  ASSERT_FALSE(expected.empty());
  int decoded = 0, matched = 0;
  for (const auto& path : FilesUnder(dir)) {
    if (!HasExtension(path, {".webp"})) continue;
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const DecodeResult r = DecodeFile(path);
    ASSERT_TRUE(std::holds_alternative<Picture>(r)) << Outcome(r);
    ++decoded;
    const auto it = expected.find(name);
    // Files with no listed md5 only have to decode.
    if (it == expected.end()) continue;
    const std::string md5 = PamMd5(std::get<Picture>(r));
    EXPECT_EQ(md5, it->second);
    if (md5 == it->second) ++matched;
  }
  std::printf("webp: %d decoded, %d of %zu matched dwebp's md5\n", decoded, matched, expected.size());
  // A listed file that is missing also leaves matched short of the total and fails here.
  EXPECT_EQ(matched, static_cast<int>(expected.size()));
}

TEST(WebpCorpus, LosslessVectorsMatchTheirPictures) {
  REQUIRE_CORPUS(dir, "webp-libwebp-test-data");
  // Each prefix names 16 vectors, 0 to 15, that must all decode to the same PNG picture.
  for (const auto& [prefix, png] : {std::pair{"lossless_vec_1_", "grid.png"}, std::pair{"lossless_vec_2_", "peak.png"}}) {
    const auto ref = ReadPngReference(dir / png);
    ASSERT_TRUE(ref) << png;
    for (int i = 0; i < 16; ++i) {
      const std::string name = prefix + std::to_string(i) + ".webp";
      SCOPED_TRACE(name);
      const DecodeResult r = DecodeFile(dir / name);
      ASSERT_TRUE(std::holds_alternative<Picture>(r)) << Outcome(r);
      EXPECT_EQ(Compare(ToImage(std::get<Picture>(r)), *ref), "");
    }
  }
}

}  // namespace
}  // namespace veldrin::pictures::testing
