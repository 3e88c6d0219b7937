/*
 * Makes random characters for new file names, from the kernel's generator or from a mix of clock,
 * process and counter when it gives none, and writes a buffer out whole across partial and
 * interrupted writes.
 */
#include "files/writing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif

namespace veldrin::files::detail {

std::string RandomChars(std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[32] = {};
  // The request is capped at the buffer's 32 bytes, so asking for 40 characters yields 32.
  n = std::min(n, sizeof bytes);
  bool filled = false;
#if defined(__EMSCRIPTEN__)
  // No getrandom there; getentropy takes up to 256 bytes from the host's generator.
  filled = ::getentropy(bytes, n) == 0;
#elif __has_include(<sys/random.h>)
  // A failure or a short read, such as when the pool is not ready and GRND_NONBLOCK refuses to
  // wait, leaves `filled` false and falls to the mix below.
  filled = ::getrandom(bytes, n, GRND_NONBLOCK) == ssize_t(n);
#endif
  if (!filled) {
    // The counter's step differs on every call, so two calls in the same clock tick still start
    // from different values.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (std::uint64_t(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
    for (std::size_t i = 0; i < n; ++i) {
      x ^= x >> 31, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 29;
      bytes[i] = static_cast<unsigned char>(x);
    }
  }
  std::string out(n, 'x');
  // Each byte picks one of 62 characters by remainder: byte 200 gives 200 % 62 = 14, which is 'O'.
  for (std::size_t i = 0; i < n; ++i) out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
  return out;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n, int* err) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    p += k;
    n -= std::size_t(k);
  }
  return true;
}

}  // namespace veldrin::files::detail
