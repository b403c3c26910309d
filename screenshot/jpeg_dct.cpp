// jpeg_dct.cpp - forward 8x8 DCT (scaled, AAN factorisation) with quantisation folded in.
#include "screenshot/jpeg_dct.h"

#include "screenshot/jpeg_aan.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel::jpeg {

namespace {

// The same arithmetic on plain ints (16-bit values, never overflowing) and on 8 lanes.
struct IntOps {
  static int add(int a, int b) { return a + b; }
  static int sub(int a, int b) { return a - b; }
  // The arithmetic shift rounds towards minus infinity just as _mm_mulhi_epi16 does, so -1 times a
  // positive c gives -1 on both paths.
  static int mulhi(int a, int16_t c) { return (a * c) >> 16; }
};
#if defined(__SSE2__)
// These lanes wrap instead of saturating, so they match IntOps only while values fit in 16 bits.
struct Sse2Ops {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  static __m128i mulhi(__m128i a, int16_t c) { return _mm_mulhi_epi16(a, _mm_set1_epi16(c)); }
};
#endif

// round(|c| / divisor) with the sign of c, from the reciprocal form of make_divisors.
inline int quantise(int c, const Divisors& d, int i) {
  // Works on the magnitude so that halves round away from zero for both signs. The 0xffff mask
  // copies the wrap of a 16-bit lane in the SSE2 path.
  unsigned x = static_cast<unsigned>(c < 0 ? -c : c);
  unsigned q = ((((x << 2) + d.bias[i]) & 0xffff) * d.mul[i]) >> 16;
  q = (q * d.scale[i]) >> 16;
  return c < 0 ? -static_cast<int>(q) : static_cast<int>(q);
}

// Columns go first and rows second, as in fdct_quant_sse2. The multiplies truncate, so swapping
// the passes could change the low bits and the paths would no longer agree.
void fdct_quant_scalar(const uint8_t* src, int stride, const Divisors& d, int16_t out[64]) {
  int m[8][8];  // m[row][column]
  for (int x = 0; x < 8; x++) {
    int col[8];
    // Centres the samples on zero: 0..255 becomes -128..127.
    for (int y = 0; y < 8; y++) col[y] = src[y * stride + x] - 128;
    aan8<IntOps>(col);
    for (int u = 0; u < 8; u++) m[u][x] = col[u];
  }
  for (int u = 0; u < 8; u++) {
    aan8<IntOps>(m[u]);
    for (int v = 0; v < 8; v++) out[v * 8 + u] = static_cast<int16_t>(quantise(m[u][v], d, v * 8 + u));
  }
}

#if defined(__SSE2__)
// Interleaves words, then dwords, then qwords, so that register i ends up with lane i of the eight
// inputs. It is needed because aan8 works across registers, one independent transform per lane.
inline void transpose8(__m128i* r) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}

void fdct_quant_sse2(const uint8_t* src, int stride, const Divisors& d, int16_t out[64]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i shift = _mm_set1_epi16(128);
  __m128i r[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; y++) {
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * stride));
    r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(b, zero), shift);
  }
  aan8<Sse2Ops>(r);  // down the columns: register u holds vertical frequency u
  // No second transpose follows: after the row pass register v already holds out[8 * v] to out[8 *
  // v + 7], the column-major layout of the divisor tables.
  transpose8(r);
  aan8<Sse2Ops>(r);  // along the rows: register v holds horizontal frequency v, lane u
  const __m128i* mul = reinterpret_cast<const __m128i*>(d.mul);
  const __m128i* scale = reinterpret_cast<const __m128i*>(d.scale);
  const __m128i* bias = reinterpret_cast<const __m128i*>(d.bias);
#pragma GCC unroll 8
  for (int v = 0; v < 8; v++) {
    // The mask is -1 in negative lanes, and xor followed by subtract negates just those: -5
    // becomes 4, then 5. The store below uses it again to restore the sign.
    __m128i sign = _mm_srai_epi16(r[v], 15);
    __m128i x = _mm_sub_epi16(_mm_xor_si128(r[v], sign), sign);
    x = _mm_add_epi16(_mm_slli_epi16(x, 2), _mm_loadu_si128(bias + v));
    // The high multiplies must be unsigned, since mul can go up to 65535.
    x = _mm_mulhi_epu16(x, _mm_loadu_si128(mul + v));
    x = _mm_mulhi_epu16(x, _mm_loadu_si128(scale + v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v), _mm_sub_epi16(_mm_xor_si128(x, sign), sign));
  }
}
#endif

}  // namespace

// encode_block fetches coefficients through this table, and make_zigzag_bits uses it to reorder
// the nonzero mask, so each index must appear exactly once.
const uint8_t kZigzagColumnMajor[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                        33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                        28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                        23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

void make_divisors(const uint8_t quant[64], Divisors* d) {
  const double kPi = 3.14159265358979323846;
  double s[8];
  s[0] = 1.0;
  for (int k = 1; k < 8; k++) s[k] = std::sqrt(2.0) * std::cos(k * kPi / 16);
  for (int u = 0; u < 8; u++) {
    for (int v = 0; v < 8; v++) {
      // Divide the scaled coefficient x by q*s(u)*s(v)*8 as ((4x + 2*div) * mul >> 16) >> shift,
      // the shift done as a second multiply by scale = 2^(16 - shift).
      double div = quant[u * 8 + v] * s[u] * s[v] * 8;
      int shift = 15;
      // The loop lowers shift until mul fits 16 bits, which keeps as much precision as possible.
      // For quant 16 at u = v = 0, div is 128 and shift stops at 8, giving mul 32768, scale 256
      // and bias 256. A coefficient of 200 then gives 1056, 528 and finally 2, the rounded 200 /
      // 128.
      double mul = std::ldexp(1.0, 14 + shift) / div;
      while (shift > 1 && mul > 65535.0) mul = std::ldexp(1.0, 14 + --shift) / div;
      if (mul > 65535.0) mul = 65535.0;  // only for quantisers far below 1
      // quant is read by row u and column v but stored transposed, to match the coefficients.
      int i = v * 8 + u;
      d->mul[i] = static_cast<uint16_t>(std::lround(mul));
      // shift stays within 1..15, so scale lies between 2 and 32768 and fits.
      d->scale[i] = static_cast<uint16_t>(1u << (16 - shift));
      // Half a divisor on the 4x scale, which turns the truncating multiplies into rounding.
      d->bias[i] = static_cast<uint16_t>(std::lround(2 * div));
    }
  }
}

// simd has no effect in a build without SSE2, where the scalar path does the work.
void fdct_quant(const uint8_t* src, int stride, const Divisors& d, int16_t out[64], bool simd) {
#if defined(__SSE2__)
  if (simd) return fdct_quant_sse2(src, stride, d, out);
#endif
  fdct_quant_scalar(src, stride, d, out);
}

}  // namespace kel::jpeg
