/*
 * Draws bytes from the kernel with getrandom and builds hex text and evenly spread integers from
 * them.
 */
#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

namespace vermole::platform {

// Loops over partial reads and signals; any other failure aborts the process, so it never returns
// fewer than n bytes.
std::string random_bytes(size_t n) {
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    got += static_cast<size_t>(r);
  }
  return buf;
}

std::string random_hex(size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (char ch : random_bytes(n)) {
    auto c = static_cast<unsigned char>(ch);
    // Each byte gives two digits, high half first: 0xA7 gives "a7".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

uint32_t random_between(uint32_t low, uint32_t high) {
  // The range is inclusive and worked in 64 bits, so 0 to 0xFFFFFFFF gives a span of 2^32 without
  // overflow.
  uint64_t span = uint64_t{high} - low + 1;
  // Rejection keeps every value equally likely.
  uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % span);
  for (;;) {
    std::string b = random_bytes(4);
    uint64_t v = 0;
    for (char ch : b) v = (v << 8) | static_cast<unsigned char>(ch);
    // With span 3, limit is 2^32 - 1, a multiple of 3, so only v = 2^32 - 1 is drawn again.
    if (v < limit) return low + static_cast<uint32_t>(v % span);
  }
}

}  // namespace vermole::platform
