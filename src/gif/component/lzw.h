// GIF's variable-length LZW, with a hashed dictionary and no allocation per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veldrin::gif {

class LzwEncoder {
 public:
  // Starts a new image; codes are appended to `out` as packed bytes (not yet cut into the
  // 255-byte sub-blocks of the file format).
  void Begin(int min_code_size, std::vector<std::uint8_t>* out);
  // Adds pixels that must be stored as given.
  void Push(const std::uint8_t* indices, std::size_t n);
  // Adds pixels where either the given index or `alternative` is acceptable (unchanged
  // pixels, which may as well be transparent); picks whichever extends the current string.
  void PushEither(const std::uint8_t* indices, const std::uint8_t* may_skip, std::size_t n,
                  std::uint8_t alternative);
  void Finish();

 private:
  void Emit(int code);
  void ResetDictionary();
  int Lookup(int prefix, int c) const;
  void Insert(int prefix, int c, int code);
  void Step(int c);

  static constexpr int kTableBits = 13;
  static constexpr std::size_t kTableSize = std::size_t(1) << kTableBits;
  std::vector<std::uint32_t> keys_ = std::vector<std::uint32_t>(kTableSize);
  std::vector<std::uint16_t> codes_ = std::vector<std::uint16_t>(kTableSize);
  std::vector<std::uint8_t>* out_ = nullptr;
  int min_code_size_ = 2, code_size_ = 3, clear_ = 4, next_ = 6;
  int prefix_ = -1;
  std::uint64_t bits_ = 0;
  int nbits_ = 0;
};

// Cuts an LZW byte stream into the file format's sub-blocks, ending with the 0 terminator.
void AppendSubBlocks(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>* out);

}  // namespace veldrin::gif
