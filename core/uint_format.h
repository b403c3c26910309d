// uint_format.h - decimal formatting of integers into a caller's buffer, as printf would.
#pragma once
#include <cstdint>

namespace kel {

// Writes v in decimal at p (no terminator); returns the end. At most 10 characters.
inline char* AppendUint(char* p, uint32_t v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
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
