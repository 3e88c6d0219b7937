#include "gif/encoder/stages.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "formats/gif_format.h"
#include "gif/encoder/quantise.h"

namespace veldrin::gif {
namespace {

namespace format = veldrin::gif_format;

void Put16(std::vector<std::uint8_t>* out, int v) {
  out->push_back(std::uint8_t(v & 0xFF));
  out->push_back(std::uint8_t((v >> 8) & 0xFF));
}

// Graphic control extension: disposal "leave in place", so that every decoder composes a
// frame over exactly the pixels of the one before.
void PutControl(std::vector<std::uint8_t>* out, std::uint16_t delay, int transparent) {
  out->push_back(format::kExtensionIntroducer);
  out->push_back(format::kGraphicControlLabel);
  out->push_back(format::kGraphicControlSize);
  out->push_back(std::uint8_t((format::kDisposalLeave << format::kDisposalShift) |
                              (transparent >= 0 ? format::kTransparentFlag : 0)));
  Put16(out, delay);
  out->push_back(std::uint8_t(transparent >= 0 ? transparent : 0));
  out->push_back(format::kBlockTerminator);
}

void PutDescriptor(std::vector<std::uint8_t>* out, const Rect& r) {
  out->push_back(format::kImageSeparator);
  Put16(out, r.x);
  Put16(out, r.y);
  Put16(out, r.w);
  Put16(out, r.h);
  out->push_back(0);  // no local colour table, not interlaced
}

// Bounding box of the pixels of `rect` (inside `shown`) whose new index in `fresh`
// (rect-sized) differs. Coordinates are those of the whole screen.
Rect ChangedIndices(const IndexScreen& shown, const std::uint8_t* fresh, const Rect& rect) {
  int x0 = rect.w, x1 = -1, y0 = -1, y1 = -1;
  for (int y = 0; y < rect.h; ++y) {
    const std::uint8_t* a = shown.row(rect.y + y) + rect.x;
    const std::uint8_t* b = fresh + std::size_t(y) * std::size_t(rect.w);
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
  // State 0: the pixel is written as the marker; state 1: as its own index. kNever is above
  // any cost a picture can reach (it has fewer than 2^29 pixels), so a way through a state
  // that cannot be is never the cheaper one, and no comparison needs to ask.
  constexpr std::uint32_t kNever = 1u << 30;
  std::uint32_t cost0 = same[0] ? 0u : kNever, cost1 = 0;
  std::uint8_t* const f = from->data();
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint8_t prev = now[i - 1], x = now[i];
    // Into state 0 (written as the marker), where the pixel may be.
    const std::uint32_t a0 = cost0, a1 = cost1 + (prev != marker ? 1u : 0u);
    const bool allowed = same[i] && x != marker;
    const bool via0 = a1 < a0;
    // Into state 1 (written as it is).
    const std::uint32_t b0 = cost0 + (x != marker ? 1u : 0u), b1 = cost1 + (prev != x ? 1u : 0u);
    const bool via1 = b1 < b0;
    cost0 = allowed ? (via0 ? a1 : a0) : kNever;
    cost1 = via1 ? b1 : b0;
    f[i] = std::uint8_t((allowed && via0 ? 1 : 0) | (via1 ? 2 : 0));
  }
  int state = cost0 <= cost1 ? 0 : 1;
  for (std::size_t i = n; i-- > 0;) {
    (*out)[i] = state ? now[i] : marker;
    if (i > 0) state = (f[i] >> state) & 1;
  }
}

// Rules for when to start a full LZW dictionary afresh; the first frame keeps the best. They
// are tried in two chains, Way::kFirstChainA 0 then 2, Way::kFirstChainB 1 then 3.
constexpr LzwClearRule kClearRules[] = {{0.12, 64}, {0.05, 128}, {0.25, 32}, {0, 0}};

}  // namespace

Palette ChoosePalette(std::span<const ColourCount> colours, bool exact, std::size_t frame_count) {
  const ColourCount canvas_only[] = {{kButtonFace, 1}};
  if (colours.empty()) colours = canvas_only;
  Palette p;
  const bool exact_fits = exact && colours.size() <= 256;
  p.colours = Quantise(colours, frame_count == 1 || (exact_fits && colours.size() == 256) ? 256 : 255);
  p.transparent = frame_count > 1 && p.colours.size() < 256 ? int(p.colours.size()) : -1;
  const int entries = int(p.colours.size()) + (p.transparent >= 0 ? 1 : 0);
  p.table_bits = 1;
  while ((1 << p.table_bits) < entries) ++p.table_bits;
  p.min_code_size = std::max(2, p.table_bits);
  return p;
}

void WriteHeader(int width, int height, const Palette& palette, std::uint8_t background,
                 std::vector<std::uint8_t>* out) {
  out->insert(out->end(), format::kSignature89a.begin(), format::kSignature89a.end());
  Put16(out, width);
  Put16(out, height);
  // A global table of 2^table_bits entries, 8 bits per primary colour.
  out->push_back(std::uint8_t(format::kGlobalTableFlag | ((8 - 1) << format::kColourResolutionShift) |
                              (palette.table_bits - 1)));
  out->push_back(background);
  out->push_back(0);  // square pixels
  for (int i = 0; i < (1 << palette.table_bits); ++i) {
    const std::uint32_t c = i < int(palette.colours.size()) ? palette.colours[std::size_t(i)] : 0;
    out->push_back(std::uint8_t(Red(c)));
    out->push_back(std::uint8_t(Green(c)));
    out->push_back(std::uint8_t(Blue(c)));
  }
  // Loop forever.
  out->push_back(format::kExtensionIntroducer);
  out->push_back(format::kApplicationLabel);
  out->push_back(format::kApplicationBlockSize);
  out->insert(out->end(), format::kLoopApplication.begin(), format::kLoopApplication.end());
  out->push_back(format::kLoopSubBlockSize);
  out->push_back(format::kLoopSubBlockId);
  Put16(out, format::kLoopForever);
  out->push_back(format::kBlockTerminator);
}

void PlanFirstFrame(const IndexScreen& shown, int width, int height, std::uint16_t delay,
                    std::uint8_t background, FramePlan* plan) {
  plan->delay = delay;
  plan->rect = Rect{0, 0, width, height};
  plan->first = true;
  plan->merged = -1;
  plan->same.clear();
  plan->now.assign(std::size_t(width) * std::size_t(height), background);
  for (int y = 0; y < std::min(height, shown.h); ++y)
    std::memcpy(plan->now.data() + std::size_t(y) * std::size_t(width), shown.row(y),
                std::size_t(std::min(width, shown.w)));
  for (FramePlan::Candidate& c : plan->candidates) {
    c.wanted = false;
    c.marker = -1;
  }
  plan->candidate(Way::kFirstChainA).wanted = true;
  plan->candidate(Way::kFirstChainB).wanted = true;
}

void PlanChangedFrame(IndexScreen& shown, const Rect& rect, std::span<const std::uint8_t> fresh,
                      std::uint16_t delay, const Palette& palette, std::uint8_t background,
                      FramePlan* plan) {
  plan->delay = delay;
  plan->first = false;
  plan->merged = -1;
  for (FramePlan::Candidate& c : plan->candidates) {
    c.wanted = false;
    c.marker = -1;
  }
  const int transparent = palette.transparent;
  const Rect changed = rect.empty() ? Rect{} : ChangedIndices(shown, fresh.data(), rect);
  if (changed.empty()) {
    // Nothing new on screen: one pixel that leaves the picture as it is.
    plan->rect = Rect{0, 0, 1, 1};
    plan->now.assign(1, transparent >= 0 ? std::uint8_t(transparent)
                                         : (shown.w > 0 && shown.h > 0 ? shown.px[0] : background));
    plan->same.assign(1, 0);
    plan->candidate(Way::kAsIs).wanted = true;
    plan->candidate(Way::kAsIs).marker = transparent;
    return;
  }
  plan->rect = changed;
  // The changed rectangle's new indices, and which of them show what is already there.
  const std::size_t n = std::size_t(changed.w) * std::size_t(changed.h);
  std::vector<std::uint8_t>& now = plan->now;
  std::vector<std::uint8_t>& same = plan->same;
  now.resize(n);
  same.resize(n);
  for (int y = 0; y < changed.h; ++y) {
    const std::uint8_t* src = fresh.data() + std::size_t(changed.y - rect.y + y) * std::size_t(rect.w) +
                              std::size_t(changed.x - rect.x);
    const std::uint8_t* old = shown.row(changed.y + y) + changed.x;
    std::uint8_t* to_now = now.data() + std::size_t(y) * std::size_t(changed.w);
    std::uint8_t* to_same = same.data() + std::size_t(y) * std::size_t(changed.w);
    for (int x = 0; x < changed.w; ++x) {
      to_now[x] = src[x];
      to_same[x] = src[x] == old[x];
    }
  }
  // Which index marks "unchanged": the spare entry, or better a colour that no changed
  // pixel takes, preferably the commonest among the unchanged ones. The latter merges
  // two symbols into one, which the compressor rewards.
  std::size_t used[256] = {}, kept[256] = {};
  {
    // Counted in four lanes, so that a run of one index does not wait on its own count.
    std::size_t lanes[4][512] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (int k = 0; k < 4; ++k) ++lanes[k][std::size_t(same[i + k]) << 8 | now[i + k]];
    for (; i < n; ++i) ++lanes[0][std::size_t(same[i]) << 8 | now[i]];
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 4; ++k) used[v] += lanes[k][v], kept[v] += lanes[k][256 + v];
  }
  int merged = -1;
  for (int k = 0; k < int(palette.colours.size()); ++k)
    if (!used[k] && kept[k] && (merged < 0 || kept[k] > kept[merged])) merged = k;
  plan->merged = merged;
  // Every way of a later frame wins on some fingerprint frames; those that mark need a marker.
  plan->candidate(Way::kAsIs).wanted = true;
  for (Way way : {Way::kMarked, Way::kFewestRuns, Way::kContinueString}) {
    plan->candidate(way).wanted = transparent >= 0;
    plan->candidate(way).marker = transparent;
  }
  plan->candidate(Way::kContinueMerged).wanted = merged >= 0;
  plan->candidate(Way::kContinueMerged).marker = merged;
  for (int y = 0; y < rect.h; ++y)
    std::memcpy(shown.row(rect.y + y) + rect.x, fresh.data() + std::size_t(y) * std::size_t(rect.w),
                std::size_t(rect.w));
}

void EncodeCandidate(FramePlan* plan, Way way, const Palette& palette, CandidateWorkspace& work,
                     std::atomic<std::size_t>* bound) {
  const int min_code_size = palette.min_code_size;
  FramePlan::Candidate& c = plan->candidate(way);
  c.given_up = false;
  const std::vector<std::uint8_t>& now = plan->now;
  const std::size_t n = now.size();
  LzwEncoder& coder = work.lzw;
  if (plan->first) {
    // One chain of clear rules for a full dictionary.
    c.codes.clear();
    const std::size_t chain = way == Way::kFirstChainA ? 0 : 1;
    for (std::size_t r = chain; r < std::size(kClearRules); r += 2) {
      work.scratch.clear();
      coder.Begin(min_code_size, &work.scratch, kClearRules[r]);
      coder.Push(now.data(), n);
      coder.Finish();
      if (c.codes.empty() || work.scratch.size() < c.codes.size()) c.codes.swap(work.scratch);
      // Until the dictionary fills up every rule codes the same bytes; and only a picture
      // that fills it can gain from another rule.
      if (!coder.filled() || c.codes.size() * 8 < std::size_t(12 * 4096)) break;
    }
    return;
  }
  c.codes.clear();
  coder.Begin(min_code_size, &c.codes, LzwClearRule(), bound);
  const std::uint8_t marker = std::uint8_t(c.marker);
  switch (way) {
    case Way::kFirstChainA:
    case Way::kFirstChainB:
    case Way::kAsIs:
      coder.Push(now.data(), n);
      break;
    case Way::kMarked:
      work.masked.assign(now.begin(), now.end());
      for (std::size_t i = 0; i < n; ++i)
        if (plan->same[i]) work.masked[i] = marker;
      coder.Push(work.masked.data(), n);
      break;
    case Way::kFewestRuns:
      FewestRuns(now, plan->same, marker, &work.masked, &work.from);
      coder.Push(work.masked.data(), n);
      break;
    case Way::kContinueString:
    case Way::kContinueMerged:
      coder.PushEither(now.data(), plan->same.data(), n, marker);
      break;
  }
  coder.Finish();
  if (coder.stopped()) {
    c.given_up = true;
    return;
  }
  if (bound != nullptr) {
    std::size_t best = bound->load(std::memory_order_relaxed);
    while (c.codes.size() < best && !bound->compare_exchange_weak(best, c.codes.size(), std::memory_order_relaxed)) {
    }
  }
}

void WriteFrame(const FramePlan& plan, const Palette& palette, std::vector<std::uint8_t>* out) {
  int chosen = -1;
  for (int k = 0; k < kWays; ++k) {
    const FramePlan::Candidate& c = plan.candidates[k];
    if (c.wanted && !c.given_up && (chosen < 0 || c.codes.size() < plan.candidates[chosen].codes.size()))
      chosen = k;
  }
  PutControl(out, plan.delay, plan.candidates[chosen].marker);
  PutDescriptor(out, plan.rect);
  out->push_back(std::uint8_t(palette.min_code_size));
  AppendSubBlocks(plan.candidates[chosen].codes, out);
}

namespace {

void EncodeAll(FrameWorkspace& work, const Palette& palette, std::vector<std::uint8_t>* out) {
  std::atomic<std::size_t> bound{SIZE_MAX};
  for (Way way : FramePlan::kOrder)
    if (work.plan.candidate(way).wanted) EncodeCandidate(&work.plan, way, palette, work.coder, &bound);
  WriteFrame(work.plan, palette, out);
}

}  // namespace

void EncodeFirstFrame(const IndexScreen& shown, int width, int height, std::uint16_t delay,
                      const Palette& palette, std::uint8_t background, FrameWorkspace& work,
                      std::vector<std::uint8_t>* out) {
  PlanFirstFrame(shown, width, height, delay, background, &work.plan);
  EncodeAll(work, palette, out);
}

void EncodeChangedFrame(IndexScreen& shown, const Rect& rect, std::span<const std::uint8_t> fresh,
                        std::uint16_t delay, const Palette& palette, std::uint8_t background,
                        FrameWorkspace& work, std::vector<std::uint8_t>* out) {
  PlanChangedFrame(shown, rect, fresh, delay, palette, background, &work.plan);
  EncodeAll(work, palette, out);
}

void WriteTrailer(std::vector<std::uint8_t>* out) { out->push_back(format::kTrailer); }

}  // namespace veldrin::gif
