// What the two writers of new files share (the writer of atomic_file.h and the scratch folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veldrin::files::detail {

// Random letters and digits for the names of new files: a name someone else created first is
// never used (O_EXCL), and random names cannot be created in advance to block the writer.

// `n` characters of A-Z, a-z and 0-9 (at most 32). Where the kernel gives no random bytes, not
// random but still different on each call: the clock, the process and a counter.
std::string RandomChars(std::size_t n);

// Writes all `n` bytes at `p` to `fd`, again after an interruption. False with the errno in
// *err when a write fails.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n, int* err);

}  // namespace veldrin::files::detail
