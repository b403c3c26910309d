// uint_format.h - decimal formatting of integers into a caller's buffer, as printf would.
#pragma once
#include <cstdint>
#include <cstring>

namespace kel {

namespace detail {
// "00" "01" ... "99": two digits per division.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void Pair(char* p, uint32_t v) { std::memcpy(p, kDigitPairs + v * 2, 2); }

// The 8 digits of x < 10^8, leading zeros included, as characters in a word whose lowest
// byte is the first digit (the targets are little-endian). The two halves of four digits sit
// in 32-bit lanes, are split into pairs in 16-bit lanes and into digits in bytes; each lane's
// quotient by 100 or 10 is a multiplication and a shift, exact for the lane's range.
inline uint64_t EightDigits(uint32_t x) {
  uint64_t v = (x / 10000) | (uint64_t(x % 10000) << 32);
  uint64_t q = ((v * 10486) >> 20) & 0x0000007F0000007Full;
  v = q | ((v - q * 100) << 16);
  q = ((v * 103) >> 10) & 0x000F000F000F000Full;
  v = q | ((v - q * 10) << 8);
  return v | 0x3030303030303030ull;
}
}  // namespace detail

// Writes v in decimal at p (no terminator); returns the end. At most 10 characters, and
// never more than 10 bytes stored: a shorter number may leave bytes after its end changed.
// Eight digits at a time come from one word split into lanes (pairs, then single digits),
// with multiplications in place of divisions, and are stored in one go.
inline char* AppendUint(char* p, uint32_t v) {
  using namespace detail;
  if (v < 10) {
    *p = char('0' + v);
    return p + 1;
  }
  if (v < 100000000) {
    uint64_t digits = EightDigits(v);
    // The leading zeros are the low bytes that hold '0'; v > 0, so not all of them.
    const int zeros = __builtin_ctzll(digits ^ 0x3030303030303030ull) / 8;
    digits >>= 8 * zeros;
    std::memcpy(p, &digits, 8);
    return p + 8 - zeros;
  }
  const uint32_t high = v / 100000000;
  const uint64_t digits = EightDigits(v % 100000000);
  if (high < 10) {
    *p++ = char('0' + high);
  } else {
    Pair(p, high);
    p += 2;
  }
  std::memcpy(p, &digits, 8);
  return p + 8;
}

// Writes v in decimal with a leading '-' when negative; at most 11 characters.
inline char* AppendInt(char* p, int32_t v) {
  if (v < 0) {
    *p++ = '-';
    return AppendUint(p, 0u - uint32_t(v));
  }
  return AppendUint(p, uint32_t(v));
}

}  // namespace kel
