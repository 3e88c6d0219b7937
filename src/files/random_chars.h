// Random letters and digits for the names of new files (the writer's temporary files, the
// scratch folder's files): a name someone else created first is never used (O_EXCL), and random
// names cannot be created in advance to block the writer.
#pragma once

#include <cstddef>
#include <string>

namespace veldrin::files::detail {

// `n` characters of A-Z, a-z and 0-9 (at most 32). Where the kernel gives no random bytes, not
// random but still different on each call: the clock, the process and a counter.
std::string RandomChars(std::size_t n);

}  // namespace veldrin::files::detail
