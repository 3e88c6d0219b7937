#include "gif/encoder/animation.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <system_error>
#include <thread>

#include "gif/encoder/bmp.h"
#include "gif/encoder/lzw.h"
#include "files/atomic_file.h"
#include "gif/encoder/quantise.h"

namespace veldrin::gif {
namespace {

void Put16(std::vector<std::uint8_t>* out, int v) {
  out->push_back(std::uint8_t(v & 0xFF));
  out->push_back(std::uint8_t((v >> 8) & 0xFF));
}

// Graphic control extension: disposal "leave in place", so that every decoder composes a
// frame over exactly the pixels of the one before.
void PutControl(std::vector<std::uint8_t>* out, std::uint16_t delay, int transparent) {
  const std::uint8_t head[] = {0x21, 0xF9, 0x04};
  out->insert(out->end(), head, head + 3);
  out->push_back(std::uint8_t((1 << 2) | (transparent >= 0 ? 1 : 0)));
  Put16(out, delay);
  out->push_back(std::uint8_t(transparent >= 0 ? transparent : 0));
  out->push_back(0);
}

void PutDescriptor(std::vector<std::uint8_t>* out, const Rect& r) {
  out->push_back(0x2C);
  Put16(out, r.x);
  Put16(out, r.y);
  Put16(out, r.w);
  Put16(out, r.h);
  out->push_back(0);  // no local colour table, not interlaced
}

// Bounding box of the pixels of `rect` (inside a `stride`-wide buffer `old_idx`) whose new
// index in `new_idx` (rect-sized) differs. Coordinates are those of the whole screen.
Rect ChangedIndices(const std::uint8_t* old_idx, int stride, const std::uint8_t* new_idx,
                    const Rect& rect) {
  int x0 = rect.w, x1 = -1, y0 = -1, y1 = -1;
  for (int y = 0; y < rect.h; ++y) {
    const std::uint8_t* a = old_idx + std::size_t(rect.y + y) * std::size_t(stride) + std::size_t(rect.x);
    const std::uint8_t* b = new_idx + std::size_t(y) * std::size_t(rect.w);
    int first = -1, last = -1;
    for (int x = 0; x < rect.w; ++x)
      if (a[x] != b[x]) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    if (y0 < 0) y0 = y;
    y1 = y;
  }
  if (x1 < 0) return Rect{};
  return Rect{rect.x + x0, rect.y + y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Unchanged pixels marked or left as they are so that the picture has the fewest runs of
// equal values (long runs make long LZW strings). Ties go to the marker.
void FewestRuns(const std::vector<std::uint8_t>& now, const std::vector<std::uint8_t>& same,
                std::uint8_t marker, std::vector<std::uint8_t>* out, std::vector<std::uint8_t>* from) {
  const std::size_t n = now.size();
  out->resize(n);
  from->resize(n);  // bit s: the best way into state s came from state 1 (the pixel itself)
  constexpr std::uint32_t kNever = 0xFFFFFFFF;
  // State 0: the pixel is written as the marker; state 1: as its own index.
  std::uint32_t cost[2] = {same[0] ? 0u : kNever, 0u};
  std::uint8_t value[2] = {marker, now[0]};
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint8_t v[2] = {marker, now[i]};
    std::uint32_t next[2];
    std::uint8_t f = 0;
    for (int s = 0; s < 2; ++s) {
      if (s == 0 && (!same[i] || now[i] == marker)) {
        next[0] = kNever;
        continue;
      }
      std::uint32_t best = kNever;
      int via = 0;
      for (int p = 0; p < 2; ++p) {
        if (cost[p] == kNever) continue;
        const std::uint32_t c = cost[p] + (value[p] != v[s] ? 1u : 0u);
        if (c < best) best = c, via = p;
      }
      next[s] = best;
      if (via) f |= std::uint8_t(1 << s);
    }
    cost[0] = next[0];
    cost[1] = next[1];
    value[0] = v[0];
    value[1] = v[1];
    (*from)[i] = f;
  }
  int state = cost[0] <= cost[1] ? 0 : 1;
  for (std::size_t i = n; i-- > 0;) {
    (*out)[i] = state ? now[i] : marker;
    if (i > 0) state = ((*from)[i] >> state) & 1;
  }
}

// Runs one piece of work on a second thread when asked and possible, else at Wait().
class Parallel {
 public:
  explicit Parallel(bool wanted) : wanted_(wanted) {}
  ~Parallel() {
    if (thread_.joinable()) thread_.join();
  }
  void Run(std::function<void()> work) {
    work_ = std::move(work);
    if (wanted_) {
      try {
        thread_ = std::thread([this] {
          try {
            work_();
          } catch (...) {
            failure_ = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        // No thread to be had: the work runs at Wait().
      }
    }
  }
  // Finishes the work; an exception it threw comes out here.
  void Wait() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (work_) {
      auto work = std::move(work_);
      work_ = nullptr;
      work();
    }
    work_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  bool wanted_;
  std::function<void()> work_;
  std::thread thread_;
  std::exception_ptr failure_;
};

// Below this many pixels a second thread costs more than it saves.
constexpr std::size_t kParallelPixels = 16384;

// Rules for when to start a full LZW dictionary afresh; each picture keeps the best.
constexpr LzwClearRule kClearRules[] = {{0.12, 64}, {0.05, 128}, {0.25, 32}, {0, 0}};

}  // namespace

void Animation::Begin(int width, int height) {
  width_ = width;
  height_ = height;
  screen_w_ = screen_h_ = 0;
  std::vector<std::uint32_t>().swap(screen_);
  std::vector<Frame>().swap(frames_);
  histogram_.Clear();
}

bool Animation::SizeValid() const {
  return width_ >= 1 && height_ >= 1 && width_ <= kMaxSide && height_ <= kMaxSide;
}

void Animation::GrowScreen(int w, int h) {
  if (w == screen_w_ && h == screen_h_) return;
  std::vector<std::uint32_t> grown(std::size_t(w) * std::size_t(h), kButtonFace);
  for (int y = 0; y < screen_h_; ++y)
    std::memcpy(grown.data() + std::size_t(y) * std::size_t(w),
                screen_.data() + std::size_t(y) * std::size_t(screen_w_),
                std::size_t(screen_w_) * sizeof(std::uint32_t));
  screen_.swap(grown);
  screen_w_ = w;
  screen_h_ = h;
}

void Animation::CountScreen(std::uint64_t weight) {
  histogram_.Add(screen_.data(), screen_.size(), weight);
  const std::uint64_t outside =
      std::uint64_t(width_) * std::uint64_t(height_) - std::uint64_t(screen_.size());
  if (outside > 0) histogram_.AddColour(kButtonFace, outside * weight);
}

bool Animation::AddFrame(std::span<const std::uint8_t> bmp, std::uint16_t delay, std::string* error) {
  if (!SizeValid()) {
    if (error) *error = "the animation size " + std::to_string(width_) + " x " + std::to_string(height_) +
                        " is out of range (1 to " + std::to_string(kMaxSide) + ")";
    return false;
  }
  // A frame's colours count by how long they stay on screen.
  const std::uint64_t weight = std::max<std::uint64_t>(delay, 1);
  Frame frame;
  frame.delay = delay;
  if (!bmp.empty()) {
    BmpView view;
    const BmpStatus status = ParseBmp(bmp, &view);
    if (status != BmpStatus::Ok) {
      if (error) *error = BmpStatusText(status);
      return false;
    }
    // The frame's top-left part of the declared size is used; where the frame is smaller the
    // previous picture stays.
    GrowScreen(std::max(screen_w_, std::min(width_, view.width)),
               std::max(screen_h_, std::min(height_, view.height)));
    frame.empty = false;
    frame.rect = BlitBmp(view, screen_.data(), screen_w_, screen_h_);
    frame.rgb.resize(std::size_t(frame.rect.w) * std::size_t(frame.rect.h) * 3);
    std::uint8_t* d = frame.rgb.data();
    for (int y = 0; y < frame.rect.h; ++y) {
      const std::uint32_t* s =
          screen_.data() + std::size_t(frame.rect.y + y) * std::size_t(screen_w_) + std::size_t(frame.rect.x);
      for (int x = 0; x < frame.rect.w; ++x, d += 3) {
        d[0] = std::uint8_t(s[x] >> 16);
        d[1] = std::uint8_t(s[x] >> 8);
        d[2] = std::uint8_t(s[x]);
      }
    }
  }
  frames_.push_back(std::move(frame));
  CountScreen(weight);
  return true;
}

bool Animation::Save(const std::string& path, std::string* error) {
  if (!SizeValid()) {
    if (error) *error = "the animation size " + std::to_string(width_) + " x " + std::to_string(height_) +
                        " is out of range (1 to " + std::to_string(kMaxSide) + ")";
    return false;
  }
  files::AtomicFile out;
  if (!out.Open(path, error)) return false;
  if (!WriteGif(out, error)) {
    out.Abandon();
    return false;
  }
  return out.Commit(error);
}

bool Animation::WriteGif(files::AtomicFile& out, std::string* error) {
  // An animation without frames is one frame of the empty canvas.
  std::vector<Frame> no_frames(frames_.empty() ? 1 : 0);
  const std::vector<Frame>& frames = frames_.empty() ? no_frames : frames_;
  std::vector<ColourCount> colours = histogram_.Colours();
  if (colours.empty()) colours.push_back({kButtonFace, 1});

  // Palette: exact when the animation has few enough colours. One entry stays free for
  // transparency when there is more than one frame and it costs no colour.
  std::vector<std::uint32_t> palette;
  const bool exact_fits = histogram_.exact() && colours.size() <= 256;
  if (frames.size() == 1 || (exact_fits && colours.size() == 256))
    palette = Quantise(colours, 256);
  else
    palette = Quantise(colours, 255);
  const int transparent = frames.size() > 1 && palette.size() < 256 ? int(palette.size()) : -1;
  const int entries = int(palette.size()) + (transparent >= 0 ? 1 : 0);
  int table_bits = 1;
  while ((1 << table_bits) < entries) ++table_bits;
  const int min_code_size = std::max(2, table_bits);

  std::vector<std::uint8_t> buf;
  buf.reserve(1 << 16);
  const char header[] = "GIF89a";
  buf.insert(buf.end(), header, header + 6);
  Put16(&buf, width_);
  Put16(&buf, height_);
  Remapper remap(palette);
  const std::uint8_t face = remap.Map(kButtonFace);
  buf.push_back(std::uint8_t(0x80 | (7 << 4) | (table_bits - 1)));
  buf.push_back(face);
  buf.push_back(0);
  for (int i = 0; i < (1 << table_bits); ++i) {
    const std::uint32_t c = i < int(palette.size()) ? palette[std::size_t(i)] : 0;
    buf.push_back(std::uint8_t(Red(c)));
    buf.push_back(std::uint8_t(Green(c)));
    buf.push_back(std::uint8_t(Blue(c)));
  }
  // Loop forever.
  const std::uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                               '2',  '.',  '0',  0x03, 0x01, 0x00, 0x00, 0x00};
  buf.insert(buf.end(), loop, loop + sizeof loop);

  const int sw = screen_w_, sh = screen_h_;
  std::vector<std::uint32_t> screen(std::size_t(sw) * std::size_t(sh), kButtonFace);
  std::vector<std::uint8_t> shown(screen.size(), face);  // the indices on display
  std::vector<std::uint8_t> fresh, same, codes, best, row, now, masked;
  LzwEncoder lzw, lzw2;
  std::vector<std::uint8_t> either_best, either_codes, masked2;
  struct Candidate {
    std::vector<std::uint8_t> codes;
    int marker = -1;
    bool made = false;
  };
  constexpr int kCandidates = 5;
  Candidate candidates[kCandidates];

  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Frame& f = frames[k];
    if (!f.empty) {
      const std::uint8_t* s = f.rgb.data();
      for (int y = 0; y < f.rect.h; ++y) {
        std::uint32_t* d = screen.data() + std::size_t(f.rect.y + y) * std::size_t(sw) + std::size_t(f.rect.x);
        for (int x = 0; x < f.rect.w; ++x, s += 3) d[x] = Rgb(s[0], s[1], s[2]);
      }
    }
    if (k == 0) {
      // The first frame covers the whole animation; outside the received pictures it is the
      // canvas colour.
      remap.MapRow(screen.data(), shown.data(), int(screen.size()));
      PutControl(&buf, f.delay, -1);
      PutDescriptor(&buf, Rect{0, 0, width_, height_});
      buf.push_back(std::uint8_t(min_code_size));
      // The clear rules for a full dictionary, half of them on a second thread.
      auto first = [&](LzwEncoder& coder, std::size_t from, std::size_t step, std::vector<std::uint8_t>& out,
                       std::vector<std::uint8_t>& scratch, std::vector<std::uint8_t>& line) {
        out.clear();
        line.assign(std::size_t(width_), face);
        for (std::size_t r = from; r < std::size(kClearRules); r += step) {
          scratch.clear();
          coder.Begin(min_code_size, &scratch, kClearRules[r]);
          for (int y = 0; y < height_; ++y) {
            if (y < sh) std::memcpy(line.data(), shown.data() + std::size_t(y) * std::size_t(sw), std::size_t(sw));
            else std::fill(line.begin(), line.begin() + sw, face);
            coder.Push(line.data(), line.size());
          }
          coder.Finish();
          if (out.empty() || scratch.size() < out.size()) out.swap(scratch);
          // Only a picture that fills the dictionary can gain from another rule.
          if (out.size() * 8 < std::size_t(12 * 4096)) break;
        }
      };
      std::vector<std::uint8_t> line2;
      {
        Parallel par(std::size_t(width_) * std::size_t(height_) >= kParallelPixels);
        par.Run([&] { first(lzw2, 1, 2, either_best, either_codes, line2); });
        first(lzw, 0, 2, best, codes, row);
        par.Wait();
      }
      if (!either_best.empty() && either_best.size() < best.size()) best.swap(either_best);
      AppendSubBlocks(best, &buf);
    } else {
      Rect changed;
      if (!f.empty && !f.rect.empty()) {
        fresh.resize(std::size_t(f.rect.w) * std::size_t(f.rect.h));
        for (int y = 0; y < f.rect.h; ++y)
          remap.MapRow(screen.data() + std::size_t(f.rect.y + y) * std::size_t(sw) + std::size_t(f.rect.x),
                       fresh.data() + std::size_t(y) * std::size_t(f.rect.w), f.rect.w);
        changed = ChangedIndices(shown.data(), sw, fresh.data(), f.rect);
      }
      if (changed.empty()) {
        // Nothing new on screen: one pixel that leaves the picture as it is.
        PutControl(&buf, f.delay, transparent);
        PutDescriptor(&buf, Rect{0, 0, 1, 1});
        const std::uint8_t pixel =
            transparent >= 0 ? std::uint8_t(transparent) : (sw > 0 && sh > 0 ? shown[0] : face);
        buf.push_back(std::uint8_t(min_code_size));
        codes.clear();
        lzw.Begin(min_code_size, &codes);
        lzw.Push(&pixel, 1);
        lzw.Finish();
        AppendSubBlocks(codes, &buf);
      } else {
        // The changed rectangle's new indices, and which of them show what is already there.
        const std::size_t n = std::size_t(changed.w) * std::size_t(changed.h);
        now.resize(n);
        same.resize(n);
        for (int y = 0; y < changed.h; ++y) {
          const std::uint8_t* src = fresh.data() + std::size_t(changed.y - f.rect.y + y) * std::size_t(f.rect.w) +
                                    std::size_t(changed.x - f.rect.x);
          const std::uint8_t* old = shown.data() + std::size_t(changed.y + y) * std::size_t(sw) + std::size_t(changed.x);
          for (int x = 0; x < changed.w; ++x) {
            now[std::size_t(y) * std::size_t(changed.w) + std::size_t(x)] = src[x];
            same[std::size_t(y) * std::size_t(changed.w) + std::size_t(x)] = src[x] == old[x];
          }
        }
        // Which index marks "unchanged": the spare entry, or better a colour that no changed
        // pixel takes, preferably the commonest among the unchanged ones. The latter merges
        // two symbols into one, which the compressor rewards.
        std::size_t used[256] = {}, kept[256] = {};
        for (std::size_t i = 0; i < n; ++i) ++(same[i] ? kept : used)[now[i]];
        int merged = -1;
        for (int k = 0; k < int(palette.size()); ++k)
          if (!used[k] && kept[k] && (merged < 0 || kept[k] > kept[merged])) merged = k;
        // Candidates, the smallest kept (the first of equals, in this order): every pixel as
        // it is; with the spare entry as the marker, unchanged pixels marked, marked or not for
        // the fewest runs, marked or not as continues the compressor's current string; that
        // last one also with the merged marker. Each of them wins on some fingerprint frames.
        // They are shared out between two threads; the choice is the same either way.
        for (Candidate& c : candidates) c.made = false;
        auto encode = [&](LzwEncoder& coder, int slot, int t, auto&& push) {
          Candidate& c = candidates[slot];
          c.codes.clear();
          coder.Begin(min_code_size, &c.codes);
          push(coder);
          coder.Finish();
          c.marker = t;
          c.made = true;
        };
        auto either = [&](LzwEncoder& coder, int slot, int t) {
          encode(coder, slot, t, [&](LzwEncoder& e) { e.PushEither(now.data(), same.data(), n, std::uint8_t(t)); });
        };
        Parallel par(n >= kParallelPixels);
        par.Run([&] {
          if (transparent < 0) {
            if (merged >= 0) either(lzw2, 4, merged);
            return;
          }
          either(lzw2, 3, transparent);
          masked2.assign(now.begin(), now.end());
          for (std::size_t i = 0; i < n; ++i)
            if (same[i]) masked2[i] = std::uint8_t(transparent);
          encode(lzw2, 1, transparent, [&](LzwEncoder& e) { e.Push(masked2.data(), n); });
        });
        encode(lzw, 0, -1, [&](LzwEncoder& e) { e.Push(now.data(), n); });
        if (transparent >= 0) {
          FewestRuns(now, same, std::uint8_t(transparent), &masked, &row);
          encode(lzw, 2, transparent, [&](LzwEncoder& e) { e.Push(masked.data(), n); });
          if (merged >= 0) either(lzw, 4, merged);
        }
        par.Wait();
        int chosen = 0;
        for (int slot = 1; slot < kCandidates; ++slot)
          if (candidates[slot].made && candidates[slot].codes.size() < candidates[chosen].codes.size()) chosen = slot;
        const int marker = candidates[chosen].marker;
        best.swap(candidates[chosen].codes);
        PutControl(&buf, f.delay, marker);
        PutDescriptor(&buf, changed);
        buf.push_back(std::uint8_t(min_code_size));
        AppendSubBlocks(best, &buf);
        for (int y = 0; y < f.rect.h; ++y)
          std::memcpy(shown.data() + std::size_t(f.rect.y + y) * std::size_t(sw) + std::size_t(f.rect.x),
                      fresh.data() + std::size_t(y) * std::size_t(f.rect.w), std::size_t(f.rect.w));
      }
    }
    if (buf.size() >= (1 << 16)) {
      if (!out.Write(buf.data(), buf.size())) {
        if (error) *error = "writing failed";
        return false;
      }
      buf.clear();
    }
  }
  buf.push_back(0x3B);
  if (!out.Write(buf.data(), buf.size())) {
    if (error) *error = "writing failed";
    return false;
  }
  return true;
}

}  // namespace veldrin::gif
