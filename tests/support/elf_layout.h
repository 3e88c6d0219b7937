// Where things lie in an ELF file held in memory, for tests that cut library files short.
#pragma once

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veldrin::testing {

// The file offset where the last loadable segment of an ELF file (of this machine) ends.
inline std::uint64_t EndOfLoadableSegments(const std::vector<char>& file) {
  ElfW(Ehdr) header;
  std::memcpy(&header, file.data(), sizeof header);
  std::uint64_t end = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) ph;
    std::memcpy(&ph, file.data() + header.e_phoff + std::size_t(i) * sizeof ph, sizeof ph);
    if (ph.p_type == PT_LOAD) end = std::max<std::uint64_t>(end, ph.p_offset + ph.p_filesz);
  }
  return end;
}

}  // namespace veldrin::testing
