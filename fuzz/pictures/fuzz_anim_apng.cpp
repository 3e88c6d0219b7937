#include <zlib.h>

#include <vector>

#include "fuzz_animation.h"

using namespace veldrin::pictures;

// A mutated chunk almost never keeps its CRC right, which would stop nearly every input at the
// first check. For inputs of even length the CRCs are made right first, so that mutations reach
// the frame control and the decoding behind it; odd lengths are read as they are.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  if (size % 2 == 0) {
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
      const std::size_t length = (std::size_t{file[pos]} << 24) | (std::size_t{file[pos + 1]} << 16) |
                                 (std::size_t{file[pos + 2]} << 8) | file[pos + 3];
      if (length > file.size() - pos - 12) break;
      const uLong crc = crc32(crc32(0, nullptr, 0), file.data() + pos + 4, static_cast<uInt>(length + 4));
      for (int i = 0; i < 4; ++i) file[pos + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
      pos += 12 + length;
    }
  }
  const AnimationKind kind = SniffAnimation(file) == AnimationKind::Png ? AnimationKind::Png : AnimationKind::Apng;
  return fuzzing::RunAnimation(file.data(), file.size(), kind, animation::ReadPng);
}
