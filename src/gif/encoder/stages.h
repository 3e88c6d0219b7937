// The stages that write an animation's GIF file, in the order the file is made: choose the
// palette, write the header, encode the first frame, encode each later frame as the rectangle
// that changed, finish with the trailer. Each stage appends to a byte buffer and depends only
// on its arguments; Animation::Save drives them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gif/encoder/histogram.h"
#include "gif/encoder/lzw.h"
#include "gif/encoder/types.h"

namespace veldrin::gif {

// The one global colour table of the file and what follows from it.
struct Palette {
  std::vector<std::uint32_t> colours;  // the table's colours, at most 256
  int transparent = -1;                // the spare entry after the colours, -1 when there is none
  int table_bits = 1;                  // the table holds 1 << table_bits entries (unused ones black)
  int min_code_size = 2;               // LZW minimum code size of every image
};

// Palette stage. `colours` are the animation's weighted colours (none: the empty canvas),
// `exact` says whether they were counted at full precision. The palette is exact when there
// are few enough colours. With more than one frame one entry stays free for transparency,
// unless that would cost a colour of an exact 256-colour animation.
Palette ChoosePalette(std::span<const ColourCount> colours, bool exact, std::size_t frame_count);

// Header stage: signature, logical screen of `width` x `height` with `background` as the
// background index, the global colour table and the loop-forever extension.
void WriteHeader(int width, int height, const Palette& palette, std::uint8_t background,
                 std::vector<std::uint8_t>* out);

// Palette indices of what is on screen, `w` x `h`, top row first.
struct IndexScreen {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;
  IndexScreen() = default;
  IndexScreen(int w_, int h_, std::uint8_t fill) : w(w_), h(h_), px(std::size_t(w_) * std::size_t(h_), fill) {}
  std::uint8_t* row(int y) { return px.data() + std::size_t(y) * std::size_t(w); }
  const std::uint8_t* row(int y) const { return px.data() + std::size_t(y) * std::size_t(w); }
};

// The ways a frame's pixels may be coded, each a candidate of the frame's plan. The smallest
// coding is written, the first of equals in this order. A pixel "marked" is written as the
// frame's transparent index, which leaves what is on screen in place.
enum class Way : int {
  // The first frame, whole and opaque, every pixel as it is (nothing is on screen to keep),
  // under one of the two chains of rules for when to start a full dictionary afresh:
  kFirstChainA,  // the rules 0 then 2 of kClearRules (stages.cpp)
  kFirstChainB,  // the rules 1 then 3
  // A later frame, the rectangle that changed:
  kAsIs,            // every pixel as it is, nothing marked
  kMarked,          // every unchanged pixel marked with the spare entry
  kFewestRuns,      // unchanged pixels marked with the spare entry or not, for the fewest runs
  kContinueString,  // unchanged pixels marked with the spare entry or not, whichever continues
                    // the compressor's current string
  kContinueMerged,  // as kContinueString, marked with the merged colour: one that no changed
                    // pixel takes, so that marked and unchanged pixels of it are one symbol
};
inline constexpr int kWays = 7;

// One frame's encoding, taken apart so that the costly part can run anywhere. Planning (in
// frame order: it moves the screen on) fixes what the frame writes: its rectangle and the
// pixels in it. Each wanted candidate is then an LZW coding of those pixels that depends on
// the plan alone, so the candidates of one frame, and of different frames, may be coded in
// any order on any thread. Writing picks the smallest candidate (the first of equals, in Way
// order) and appends the frame to the file. A candidate may be given up once it is larger than
// one already coded (it could not be picked): the frame's bound, the smallest size so far.
struct FramePlan {
  struct Candidate {
    bool wanted = false;
    int marker = -1;                  // the transparent index the frame declares, -1: none
    std::vector<std::uint8_t> codes;  // the LZW bytes once coded
    bool given_up = false;            // outgrown the bound: codes is unfinished
  };
  // The order that gives the bound early: the candidates that win most often first (the
  // first frame's are never bounded).
  static constexpr Way kOrder[] = {Way::kFewestRuns, Way::kContinueString, Way::kContinueMerged,
                                   Way::kMarked,     Way::kAsIs,           Way::kFirstChainA,
                                   Way::kFirstChainB};
  std::uint16_t delay = 0;
  Rect rect;                       // where the frame is written
  bool first = false;              // the first frame: candidates are the clear rules
  std::vector<std::uint8_t> now;   // the indices to write, rect.w * rect.h
  std::vector<std::uint8_t> same;  // for a later frame: 1 where the index is already on screen
  int merged = -1;                 // a colour no changed pixel takes that marks unchanged ones
  Candidate candidates[kWays];  // indexed by Way
  Candidate& candidate(Way way) { return candidates[int(way)]; }
  const Candidate& candidate(Way way) const { return candidates[int(way)]; }
};

// Buffers and the LZW coder one thread uses to code candidates, reused from one to the next so
// that a long animation does not allocate per frame. What is coded never depends on what they
// held.
struct CandidateWorkspace {
  LzwEncoder lzw;
  std::vector<std::uint8_t> masked, from, scratch;
};

// Planning stages. The first frame: the whole `width` x `height` area of `shown`, opaque;
// where the animation reaches beyond `shown`, the background index.
void PlanFirstFrame(const IndexScreen& shown, int width, int height, std::uint16_t delay,
                    std::uint8_t background, FramePlan* plan);
// Every later frame. `rect` (inside `shown`) is where the frame's picture lies and `fresh` its
// indices, rect.w * rect.h of them; an empty `rect` for a frame without picture. The frame is
// the smallest rectangle holding every index that differs from `shown`, the unchanged pixels
// in it coded however compresses best, or, when nothing differs, one pixel that leaves the
// screen as it is. `shown` then holds the screen after the frame.
void PlanChangedFrame(IndexScreen& shown, const Rect& rect, std::span<const std::uint8_t> fresh,
                      std::uint16_t delay, const Palette& palette, std::uint8_t background,
                      FramePlan* plan);
// Codes the candidate of `way` (which must be wanted) into plan->candidate(way).codes; it
// touches nothing else of the plan, so different ways may be coded at the same time. With a
// `bound` (SIZE_MAX to start with; shared by the frame's candidates) the candidate is given up
// once it is larger, and a finished one lowers the bound to its size.
void EncodeCandidate(FramePlan* plan, Way way, const Palette& palette, CandidateWorkspace& work,
                     std::atomic<std::size_t>* bound = nullptr);
// Appends the frame, every wanted candidate coded or given up.
void WriteFrame(const FramePlan& plan, const Palette& palette, std::vector<std::uint8_t>* out);

// The frame stages in one go, on the calling thread.
struct FrameWorkspace {
  FramePlan plan;
  CandidateWorkspace coder;
};
void EncodeFirstFrame(const IndexScreen& shown, int width, int height, std::uint16_t delay,
                      const Palette& palette, std::uint8_t background, FrameWorkspace& work,
                      std::vector<std::uint8_t>* out);
void EncodeChangedFrame(IndexScreen& shown, const Rect& rect, std::span<const std::uint8_t> fresh,
                        std::uint16_t delay, const Palette& palette, std::uint8_t background,
                        FrameWorkspace& work, std::vector<std::uint8_t>* out);

// Final stage: the trailer.
void WriteTrailer(std::vector<std::uint8_t>* out);

}  // namespace veldrin::gif
