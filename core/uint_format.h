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

inline int DigitCount(uint32_t v) {
  if (v < 10) return 1;
  if (v < 100) return 2;
  if (v < 1000) return 3;
  if (v < 10000) return 4;
  if (v < 100000) return 5;
  if (v < 1000000) return 6;
  if (v < 10000000) return 7;
  if (v < 100000000) return 8;
  if (v < 1000000000) return 9;
  return 10;
}
}  // namespace detail

// Writes v in decimal at p (no terminator); returns the end. At most 10 characters.
inline char* AppendUint(char* p, uint32_t v) {
  char* end = p + detail::DigitCount(v);
  char* q = end;
  while (v >= 100) {
    uint32_t pair = (v % 100) * 2;
    v /= 100;
    q -= 2;
    std::memcpy(q, detail::kDigitPairs + pair, 2);
  }
  if (v >= 10) {
    q -= 2;
    std::memcpy(q, detail::kDigitPairs + v * 2, 2);
  } else {
    *--q = char('0' + v);
  }
  return end;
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
