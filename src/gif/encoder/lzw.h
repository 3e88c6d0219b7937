// GIF's variable-length LZW, with a hashed dictionary and no allocation per pixel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veldrin::gif {

// When the dictionary is full: start it again at once (slack 0), or keep using it until the
// running rate of bits per pixel, averaged over about `window` codes, is `slack` worse than
// the best it reached.
struct LzwClearRule {
  double slack = 0.12;
  int window = 64;
};

class LzwEncoder {
 public:
  // Starts a new image; codes are appended to `out` as packed bytes (not yet cut into the
  // 255-byte sub-blocks of the file format). With a `limit`, which another thread may lower
  // meanwhile, the coder gives up once `out` holds more bytes than it says (checked every
  // 1024 pixels): stopped() is then true, and `out` holds an unfinished start.
  void Begin(int min_code_size, std::vector<std::uint8_t>* out, LzwClearRule rule = LzwClearRule(),
             const std::atomic<std::size_t>* limit = nullptr);
  // Adds pixels that must be stored as given.
  void Push(const std::uint8_t* indices, std::size_t n);
  // Adds pixels where either the given index or `alternative` is acceptable (unchanged
  // pixels, which may as well be transparent); picks whichever extends the current string.
  void PushEither(const std::uint8_t* indices, const std::uint8_t* may_skip, std::size_t n,
                  std::uint8_t alternative);
  void Finish();
  // Whether the dictionary has filled up since Begin: until it does, the clear rule makes no
  // difference to the codes.
  bool filled() const { return filled_; }
  bool stopped() const { return stopped_; }

  // Where a key's search in the dictionary starts, (key * mult) >> shift, and the mask of the
  // table's slots (for the encoder's own lookups).
  struct Slots {
    std::uint32_t mult = 1;
    int shift = 0;
    std::uint32_t mask = 0;
  };

 private:
  void Emit(int code);
  // Push without looking at the limit.
  void PushRun(const std::uint8_t* indices, std::size_t n);
  // Whether the output has grown past the limit (and the coder has stopped).
  bool Over() {
    if (limit_ != nullptr && out_->size() > limit_->load(std::memory_order_relaxed)) stopped_ = true;
    return stopped_;
  }
  static constexpr std::size_t kLimitCheck = 1024;  // pixels between looks at the limit
  void ResetDictionary();
  void Insert(int prefix, int c, int code);
  // Writes `code`; `next` (the first pixel of the following string, -1 at the end) completes
  // the dictionary entry.
  void Output(int code, int next);
  // How entries are looked up (lzw.cpp), and a lookup over the current dictionary.
  struct Lookup;
  Lookup lookup() const;
  // What Reach reads: the dictionary and the pixels PushEither was given.
  struct ReachView;
  // How many of the pixels from `pos` on the string `code` can still be extended over, with
  // either value allowed where `may_skip` says so; explores at most `budget` dictionary
  // steps. The codes of the strings along the longest way found go to path[0..result): the
  // string once pixel pos + k is added is path[k].
  static int Reach(const ReachView& view, int code, std::size_t pos, int* budget, std::uint16_t* path,
                   int depth = 0);
  static constexpr int kBudget = 256;
  // Scratch paths, one per branching depth (the depth never exceeds the budget).
  std::vector<std::uint16_t> scratch_;

  // Dictionary entries beyond a string's first (see first_after_) as an open-addressed table:
  // each used slot holds (prefix << min_code_size | pixel) << 12 | code, an empty one 0 (no
  // entry has code 0). Up to 3-bit pixels every key has its own slot; above, keys are hashed
  // into 16384 slots (at most 4096 entries) and probed in order.
  static constexpr int kHashBits = 14, kDirectBits = 15;
  Slots slots_;
  std::vector<std::uint32_t> table_ = std::vector<std::uint32_t>(std::size_t(1) << kDirectBits);
  // Each code's first entry after it, kept here and not in the table: most strings have at
  // most one, and this small array answers for them, a string with none included, without
  // the table (whose reads miss the nearest cache). 0: no entry; else kFirstHeld | pixel << 12
  // | code, with kMoreAfter when the string has other entries, which the table holds.
  static constexpr std::uint32_t kFirstHeld = 1u << 20, kMoreAfter = 1u << 31;
  std::vector<std::uint32_t> first_after_ = std::vector<std::uint32_t>(4096);
  std::vector<std::uint8_t>* out_ = nullptr;
  const std::atomic<std::size_t>* limit_ = nullptr;
  bool stopped_ = false;
  int min_code_size_ = 2, code_size_ = 3, clear_ = 4, next_ = 6;
  int prefix_ = -1;
  LzwClearRule rule_;
  bool full_ = false, filled_ = false;
  // Counts the dictionary's restarts: a way Reach found holds for as long as this stays the
  // same (entries are only ever added until the dictionary starts again).
  std::uint32_t restarts_ = 0;
  // With a full dictionary: running averages of bits written and pixels covered per code.
  double avg_bits_ = 0, avg_pixels_ = 0, best_rate_ = 0;
  int codes_since_full_ = 0;
  std::vector<std::uint16_t> lengths_ = std::vector<std::uint16_t>(4096);
  std::uint64_t bits_ = 0;
  int nbits_ = 0;
};

// Cuts an LZW byte stream into the file format's sub-blocks, ending with the 0 terminator.
void AppendSubBlocks(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>* out);

}  // namespace veldrin::gif
