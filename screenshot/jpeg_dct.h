// jpeg_dct.h - forward 8x8 DCT (scaled, AAN factorisation) with quantisation folded in.
#pragma once
#include <cstdint>

namespace kel::jpeg {

// Coefficients come out column-major: index (horizontal frequency) * 8 + (vertical frequency).
// This order -> zigzag position: kZigzagColumnMajor[zigzag position].
extern const uint8_t kZigzagColumnMajor[64];

// Per-coefficient reciprocals of one quantiser table (given in natural order), with the DCT's
// scale factors folded in; laid out like the coefficients.
struct Divisors {
  uint16_t mul[64];
  uint16_t scale[64];
  uint16_t bias[64];
};
void make_divisors(const uint8_t quant[64], Divisors* d);

// Transforms the 8x8 samples at src (stride bytes apart) and quantises them. Both paths
// compute exactly the same integers.
void fdct_quant(const uint8_t* src, int stride, const Divisors& d, int16_t out[64], bool simd);

}  // namespace kel::jpeg
