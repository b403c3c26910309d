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

// Exactly 4 digits of x < 10000, with leading zeros.
inline void Four(char* p, uint32_t x) {
  Pair(p, x / 100);
  Pair(p + 2, x % 100);
}

// 1 to 4 digits of x < 10000, no leading zeros; returns the end.
inline char* UpToFour(char* p, uint32_t x) {
  if (x < 100) {
    if (x < 10) {
      *p = char('0' + x);
      return p + 1;
    }
    Pair(p, x);
    return p + 2;
  }
  const uint32_t high = x / 100;
  if (high < 10) {
    *p++ = char('0' + high);
  } else {
    Pair(p, high);
    p += 2;
  }
  Pair(p, x % 100);
  return p + 2;
}
}  // namespace detail

// Writes v in decimal at p (no terminator); returns the end. At most 10 characters. The
// digits come in independent groups of four, so a long number is not one long division chain.
inline char* AppendUint(char* p, uint32_t v) {
  using namespace detail;
  if (v < 10000) return UpToFour(p, v);
  if (v < 100000000) {
    p = UpToFour(p, v / 10000);
    Four(p, v % 10000);
    return p + 4;
  }
  const uint32_t low = v % 100000000;
  p = UpToFour(p, v / 100000000);
  Four(p, low / 10000);
  Four(p + 4, low % 10000);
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
