/*
 * Compresses colour indices into GIF LZW codes. Begin writes the clear code and empties the
 * dictionary. Push or PushEither feed indices through Step, which extends the current match by
 * looking up (prefix, byte) pairs in an open-addressed table and emits a code when the match ends.
 * Finish flushes the last code and the end code. Codes are packed least-significant bit first into
 * `out_`, and AppendSubBlocks then splits the result into GIF sub-blocks.
 */
#include "gif/component/lzw.h"

#include <algorithm>

namespace veldrin::gif {
namespace {

// Keys are (prefix << 8 | byte) + 1, so 0 marks a free slot.
inline std::size_t Slot(std::uint32_t key, std::size_t mask) {
  // Multiplies by a fixed odd constant and keeps bits from 13 upward, masked to the table's size.
  return std::size_t((key * 0x9E3779B1u) >> 13) & mask;
}

}  // namespace

void LzwEncoder::Begin(int min_code_size, std::vector<std::uint8_t>* out) {
  out_ = out;
  min_code_size_ = min_code_size;
  // With min_code_size 8, clear is 256, the end code is 257 and the first free code is 258, all at
  // 9 bits.
  clear_ = 1 << min_code_size;
  bits_ = 0;
  nbits_ = 0;
  prefix_ = -1;
  code_size_ = min_code_size_ + 1;
  Emit(clear_);
  ResetDictionary();
}

void LzwEncoder::ResetDictionary() {
  std::fill(keys_.begin(), keys_.end(), 0u);
  code_size_ = min_code_size_ + 1;
  next_ = clear_ + 2;
}

void LzwEncoder::Emit(int code) {
  // Fewer than 8 bits stay pending after each call, so a code of at most 12 bits always fits in
  // the 64-bit buffer.
  bits_ |= std::uint64_t(code) << nbits_;
  nbits_ += code_size_;
  while (nbits_ >= 8) {
    out_->push_back(std::uint8_t(bits_));
    bits_ >>= 8;
    nbits_ -= 8;
  }
}

int LzwEncoder::Lookup(int prefix, int c) const {
  const std::uint32_t key = ((std::uint32_t(prefix) << 8) | std::uint32_t(c)) + 1;
  const std::size_t mask = kTableSize - 1;
  // Linear probing stops at the matching key or at the first free slot, which means a miss.
  for (std::size_t i = Slot(key, mask);; i = (i + 1) & mask) {
    if (keys_[i] == key) return codes_[i];
    if (keys_[i] == 0) return -1;
  }
}

void LzwEncoder::Insert(int prefix, int c, int code) {
  const std::uint32_t key = ((std::uint32_t(prefix) << 8) | std::uint32_t(c)) + 1;
  const std::size_t mask = kTableSize - 1;
  std::size_t i = Slot(key, mask);
  while (keys_[i] != 0) i = (i + 1) & mask;
  keys_[i] = key;
  codes_[i] = std::uint16_t(code);
}

void LzwEncoder::Step(int c) {
  if (prefix_ < 0) {
    prefix_ = c;
    return;
  }
  const int code = Lookup(prefix_, c);
  if (code >= 0) {
    prefix_ = code;
    return;
  }
  Emit(prefix_);
  // The decoder widens its codes once its dictionary reaches 2^size entries; it lags one
  // entry behind the encoder, hence the order here.
  if (next_ < 4096) {
    Insert(prefix_, c, next_);
    ++next_;
    // With min_code_size 8, inserting code 512 makes next_ 513, which exceeds 512, so the codes
    // that follow are 10 bits wide.
    if (next_ > (1 << code_size_) && code_size_ < 12) ++code_size_;
  }
  // Once all 4096 codes are used, a clear code is sent at 12 bits and the dictionary starts again.
  if (next_ >= 4096) {
    Emit(clear_);
    ResetDictionary();
  }
  prefix_ = c;
}

void LzwEncoder::Push(const std::uint8_t* indices, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) Step(indices[i]);
}

void LzwEncoder::PushEither(const std::uint8_t* indices, const std::uint8_t* may_skip,
                            std::size_t n, std::uint8_t alternative) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!may_skip[i] || prefix_ < 0) {
      Step(may_skip[i] && prefix_ < 0 ? alternative : indices[i]);
      continue;
    }
    // Such a position may encode either its own index or `alternative`; whichever continues the
    // current match is taken, and the larger code wins when both do.
    const int a = Lookup(prefix_, indices[i]);
    const int b = Lookup(prefix_, alternative);
    if (a >= 0 || b >= 0) {
      // Follow the longer-known string; both continue the current match.
      prefix_ = std::max(a, b);
      continue;
    }
    // When neither continues the match, the position starts a new match with `alternative`.
    Step(alternative);
  }
}

void LzwEncoder::Finish() {
  if (prefix_ >= 0) Emit(prefix_);
  Emit(clear_ + 1);
  // The pending bits sit in the low end of `bits_`, so the last partial byte is written
  // zero-padded.
  if (nbits_ > 0) out_->push_back(std::uint8_t(bits_));
  bits_ = 0;
  nbits_ = 0;
}

void AppendSubBlocks(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>* out) {
  // 600 bytes become sub-blocks of 255, 255 and 90 bytes, each preceded by its length; empty data
  // gives only the terminating 0.
  for (std::size_t i = 0; i < data.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - i);
    out->push_back(std::uint8_t(n));
    out->insert(out->end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + n));
  }
  out->push_back(0);
}

}  // namespace veldrin::gif
