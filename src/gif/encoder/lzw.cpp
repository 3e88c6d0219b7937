#include "gif/encoder/lzw.h"

#include <algorithm>

#include "formats/gif_format.h"

namespace veldrin::gif {

void LzwEncoder::Begin(int min_code_size, std::vector<std::uint8_t>* out, LzwClearRule rule,
                       const std::atomic<std::size_t>* limit) {
  out_ = out;
  limit_ = limit;
  stopped_ = false;
  rule_ = rule;
  min_code_size_ = min_code_size;
  clear_ = 1 << min_code_size;
  bits_ = 0;
  nbits_ = 0;
  prefix_ = -1;
  filled_ = false;
  code_size_ = min_code_size_ + 1;
  // Small pixels: every (prefix, pixel) pair has a slot of its own, no hashing or probing.
  if (12 + min_code_size <= kDirectBits) slots_ = Slots{1, 0, (1u << (12 + min_code_size)) - 1};
  else slots_ = Slots{0x9E3779B1u, 32 - kHashBits, (1u << kHashBits) - 1};
  Emit(clear_);
  ResetDictionary();
}

void LzwEncoder::ResetDictionary() {
  code_size_ = min_code_size_ + 1;
  next_ = clear_ + 2;
  full_ = false;
  ++restarts_;
  std::fill(table_.begin(), table_.begin() + std::ptrdiff_t(slots_.mask + 1), 0);
  std::fill(first_after_.begin(), first_after_.end(), 0);
  for (int c = 0; c < clear_; ++c) lengths_[std::size_t(c)] = 1;
}

void LzwEncoder::Emit(int code) {
  bits_ |= std::uint64_t(code) << nbits_;
  nbits_ += code_size_;
  // Four bytes at a time (at most 31 + 12 bits are ever held); Finish writes the rest.
  if (nbits_ >= 32) {
    const std::uint8_t bytes[4] = {std::uint8_t(bits_), std::uint8_t(bits_ >> 8), std::uint8_t(bits_ >> 16),
                                   std::uint8_t(bits_ >> 24)};
    out_->insert(out_->end(), bytes, bytes + 4);
    bits_ >>= 32;
    nbits_ -= 32;
  }
}

namespace {

// The code of the entry (prefix << shift | pixel) in a hashed table, -1 when there is none.
inline int FindHashed(const std::uint32_t* table, const LzwEncoder::Slots& slots, int shift, int prefix, int c) {
  const std::uint32_t key = ((std::uint32_t(prefix) << shift) | std::uint32_t(c));
  const std::uint32_t tag = key << 12;
  for (std::uint32_t slot = (key * slots.mult) >> slots.shift;; slot = (slot + 1) & slots.mask) {
    const std::uint32_t e = table[slot];
    const std::uint32_t code = e ^ tag;
    // The key matches, or the slot is empty with key 0.
    if (code < 4096) return code ? int(code) : -1;
    if (e == 0) return -1;
  }
}

// Find for a table where every key has its own slot (no multiply, no probing).
inline int FindDirect(const std::uint32_t* table, int shift, int prefix, int c) {
  const std::uint32_t e = table[(std::uint32_t(prefix) << shift) | std::uint32_t(c)];
  return e ? int(e & 0xFFF) : -1;
}

}  // namespace

// What a lookup reads: the first entry after each code, then the table.
struct LzwEncoder::Lookup {
  const std::uint32_t* first;
  const std::uint32_t* table;
  Slots slots;
  int shift;

  // The code of the entry (prefix << shift | pixel), -1 when there is none. The table's test
  // is the same for the whole of an image, so that branch costs nothing.
  int Find(int prefix, int c) const {
    const std::uint32_t f = first[prefix];
    if ((f & (kFirstHeld | 0xFF000)) == (kFirstHeld | std::uint32_t(c) << 12)) return int(f & 0xFFF);
    if (!(f & kMoreAfter)) return -1;
    return slots.mult == 1 ? FindDirect(table, shift, prefix, c) : FindHashed(table, slots, shift, prefix, c);
  }
};

LzwEncoder::Lookup LzwEncoder::lookup() const {
  return Lookup{first_after_.data(), table_.data(), slots_, min_code_size_};
}

void LzwEncoder::Insert(int prefix, int c, int code) {
  // A string's first entry after it lives in first_after_ alone; the table holds the others.
  std::uint32_t& first = first_after_[std::size_t(prefix)];
  if (first == 0) {
    first = kFirstHeld | std::uint32_t(c) << 12 | std::uint32_t(code);
    return;
  }
  first |= kMoreAfter;
  const std::uint32_t key = (std::uint32_t(prefix) << min_code_size_) | std::uint32_t(c);
  std::uint32_t slot = (key * slots_.mult) >> slots_.shift;
  while (table_[slot] != 0) slot = (slot + 1) & slots_.mask;
  table_[slot] = (key << 12) | std::uint32_t(code);
}

void LzwEncoder::Output(int code, int c) {
  Emit(code);
  if (c < 0) return;
  if (full_) {
    // The dictionary stays as it is while it serves well; once the running rate of bits per
    // pixel falls clearly behind the best seen since it filled up, start afresh.
    const double keep = 1.0 / rule_.window;
    avg_bits_ += (double(code_size_) - avg_bits_) * keep;
    avg_pixels_ += (double(lengths_[std::size_t(code)]) - avg_pixels_) * keep;
    const double rate = avg_bits_ / avg_pixels_;
    if (++codes_since_full_ > rule_.window) {
      if (best_rate_ == 0 || rate < best_rate_) best_rate_ = rate;
      if (rate > best_rate_ * (1 + rule_.slack)) {
        Emit(clear_);
        ResetDictionary();
      }
    }
  } else {
    // The decoder widens its codes once its dictionary reaches 2^size entries; it lags one
    // entry behind the encoder, hence the order here.
    Insert(code, c, next_);
    lengths_[std::size_t(next_)] = std::uint16_t(std::min(65535, lengths_[std::size_t(code)] + 1));
    ++next_;
    if (next_ > (1 << code_size_) && code_size_ < 12) ++code_size_;
    if (next_ >= 4096) {
      filled_ = true;
      if (rule_.slack <= 0) {
        Emit(clear_);
        ResetDictionary();
      } else {
        full_ = true;
        codes_since_full_ = 0;
        best_rate_ = 0;
        avg_bits_ = 12;
        avg_pixels_ = 0;
        // Seed the averages with the dictionary's mean string length so far.
        double sum = 0;
        for (int k = clear_ + 2; k < 4096; ++k) sum += lengths_[std::size_t(k)];
        avg_pixels_ = sum / double(4096 - clear_ - 2);
      }
    }
  }
}

void LzwEncoder::Push(const std::uint8_t* indices, std::size_t n) {
  if (limit_ == nullptr) {
    PushRun(indices, n);
    return;
  }
  // In pieces, looking at the limit in between.
  for (std::size_t at = 0; at < n && !Over(); at += kLimitCheck) PushRun(indices + at, std::min(kLimitCheck, n - at));
}

void LzwEncoder::PushRun(const std::uint8_t* indices, std::size_t n) {
  if (n == 0) return;
  std::size_t i = 0;
  if (prefix_ < 0) prefix_ = indices[i++];
  // What a dictionary hit reads is held in locals: only a miss (a code written, an entry
  // made) changes the encoder.
  const Lookup dict = lookup();
  int prefix = prefix_;
  for (; i < n; ++i) {
    const int c = indices[i];
    const int code = dict.Find(prefix, c);
    if (code >= 0) {
      prefix = code;
      continue;
    }
    Output(prefix, c);
    prefix = c;
  }
  prefix_ = prefix;
}

struct LzwEncoder::ReachView {
  Lookup dict;
  const std::uint8_t* indices;
  const std::uint8_t* skip;
  std::size_t n;
  int alt;
  std::uint16_t* scratch;
};

int LzwEncoder::Reach(const ReachView& view, int code, std::size_t pos, int* budget, std::uint16_t* path,
                      int depth) {
  // Locals, not the view: the writes to `path` could otherwise alias any of it.
  const Lookup dict = view.dict;
  const int alt = view.alt;
  const std::uint8_t* const indices = view.indices;
  const std::uint8_t* const skip = view.skip;
  const std::size_t n = view.n;
  int left = *budget;
  int length = 0;
  while (pos < n && left > 0) {
    --left;
    const int value = indices[pos];
    const int a = dict.Find(code, value);
    const int b = skip[pos] && alt != value ? dict.Find(code, alt) : -1;
    if (a >= 0 && b >= 0) {
      std::uint16_t* other = view.scratch + std::size_t(depth) * (kBudget + 1);
      *budget = left;
      const int ra = Reach(view, a, pos + 1, budget, path + length + 1, depth + 1);
      const int rb = Reach(view, b, pos + 1, budget, other, depth + 1);
      if (rb > ra) {
        path[length] = std::uint16_t(b);
        std::copy(other, other + rb, path + length + 1);
        return length + 1 + rb;
      }
      path[length] = std::uint16_t(a);
      return length + 1 + ra;
    }
    if (a < 0 && b < 0) break;
    code = a >= 0 ? a : b;
    path[length++] = std::uint16_t(code);
    ++pos;
  }
  *budget = left;
  return length;
}

void LzwEncoder::PushEither(const std::uint8_t* indices, const std::uint8_t* may_skip,
                            std::size_t n, std::uint8_t alternative) {
  if (stopped_) return;
  scratch_.resize(std::size_t(kBudget + 1) * (kBudget + 1));
  const Lookup dict = lookup();
  const ReachView view{dict, indices, may_skip, n, alternative, scratch_.data()};
  int prefix = prefix_;
  // Appends a pixel that must be stored as it is.
  auto step = [&](int c) {
    if (prefix >= 0) {
      const int code = dict.Find(prefix, c);
      if (code >= 0) {
        prefix = code;
        return;
      }
      Output(prefix, c);
    }
    prefix = c;
  };
  // The way planned for the current string, pixels plan_start.. on: one of the two paths of
  // the last search, the codes the string takes on. It holds while the dictionary has not
  // started again since the search (the string's own entries are still there, and none that
  // is there changes); the string then follows it to its end without looking anything up.
  std::uint16_t path_a[kBudget + 1], path_b[kBudget + 1];
  const std::uint16_t* plan = path_a;
  std::size_t plan_start = 0, plan_end = 0;
  std::uint32_t plan_restarts = restarts_;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % kLimitCheck == 0 && Over()) break;
    if (i >= plan_start && i < plan_end && plan_restarts == restarts_) {
      prefix = plan[i - plan_start];
      continue;
    }
    const int value = indices[i];
    if (!may_skip[i] || value == alternative) {
      step(value);
      continue;
    }
    if (prefix >= 0) {
      const int a = dict.Find(prefix, value);
      const int b = dict.Find(prefix, alternative);
      if (a >= 0 && b >= 0) {
        int budget = kBudget;
        const int ra = Reach(view, a, i + 1, &budget, path_a);
        budget = kBudget;
        const int rb = Reach(view, b, i + 1, &budget, path_b);
        const bool alt = rb > ra;
        prefix = alt ? b : a;
        plan = alt ? path_b : path_a;
        plan_start = i + 1;
        plan_end = i + 1 + std::size_t(alt ? rb : ra);
        plan_restarts = restarts_;
        continue;
      }
      if (a >= 0 || b >= 0) {
        prefix = a >= 0 ? a : b;
        continue;
      }
    }
    // A new string starts here: begin it with the value whose string reaches further.
    int budget = kBudget;
    const int ra = Reach(view, value, i + 1, &budget, path_a);
    budget = kBudget;
    const int rb = Reach(view, alternative, i + 1, &budget, path_b);
    const bool alt = !(ra > rb);
    // Ending the last string adds an entry (which leaves the way found as it is) or starts the
    // dictionary again (which ends the way).
    plan_restarts = restarts_;
    step(alt ? alternative : value);
    plan = alt ? path_b : path_a;
    plan_start = i + 1;
    plan_end = i + 1 + std::size_t(alt ? rb : ra);
  }
  prefix_ = prefix;
}

void LzwEncoder::Finish() {
  if (stopped_) return;
  if (prefix_ >= 0) Emit(prefix_);
  prefix_ = -1;
  Emit(clear_ + 1);
  for (; nbits_ >= 8; nbits_ -= 8, bits_ >>= 8) out_->push_back(std::uint8_t(bits_));
  if (nbits_ > 0) out_->push_back(std::uint8_t(bits_));
  bits_ = 0;
  nbits_ = 0;
}

void AppendSubBlocks(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>* out) {
  for (std::size_t i = 0; i < data.size(); i += gif_format::kMaxSubBlock) {
    const std::size_t n = std::min(gif_format::kMaxSubBlock, data.size() - i);
    out->push_back(std::uint8_t(n));
    out->insert(out->end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + n));
  }
  out->push_back(gif_format::kBlockTerminator);
}

}  // namespace veldrin::gif
