// jpeg_avx2.cpp - the encoder's AVX2 kernels. This file alone is compiled for AVX2; it holds no
// code that other files share (only local types and functions), so nothing built for AVX2 can
// reach a processor without it.
#include "screenshot/jpeg_avx2.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "screenshot/jpeg_aan.h"

namespace kel::jpeg {

namespace {

// Runs the encoder's heavy loops on 256-bit registers: two 8x8 blocks at a time through the DCT
// and quantiser, and 16 pixels at a time through colour conversion. For chroma halved both ways,
// top_row_avx2 stores the sums of neighbouring pixels, and bottom_row_avx2 adds the row below and
// weighs the 2x2 totals. Both return how many pixels they converted, leaving the rest of the row
// to the caller. Most AVX2 packs and shuffles work within each 128-bit half, so results are often
// put back in order afterwards. Builds without AVX2 get stubs that convert nothing.
struct Avx2Ops {
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  static __m256i mulhi(__m256i a, int16_t c) { return _mm256_mulhi_epi16(a, _mm256_set1_epi16(c)); }
};

// Two 8x8 transposes, one per 128-bit half (the unpacks stay within their half).
inline void transpose8x2(__m256i* r) {
  // Interleaves words, then dwords, then qwords. Within one half, a0 begins r0[0] r1[0], b0 begins
  // r0[0] r1[0] r2[0] r3[0], and the final r[0] holds element 0 of all eight rows. The temporaries
  // hold everything before r is overwritten.
  __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  r[0] = _mm256_unpacklo_epi64(b0, b4), r[1] = _mm256_unpackhi_epi64(b0, b4);
  r[2] = _mm256_unpacklo_epi64(b1, b5), r[3] = _mm256_unpackhi_epi64(b1, b5);
  r[4] = _mm256_unpacklo_epi64(b2, b6), r[5] = _mm256_unpackhi_epi64(b2, b6);
  r[6] = _mm256_unpacklo_epi64(b3, b7), r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Two 16-bit weights as the word pair of every dword lane.
inline __m256i weight_pair(int16_t lo, int16_t hi) {
  // Going through uint16_t stops a negative low weight from sign-extending over the high one: -2
  // and 3 give 0x0003FFFE.
  uint32_t v = static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
  return _mm256_set1_epi32(static_cast<int>(v));
}

constexpr int kInOrder = 0xD8;  // 64-bit quarters 0, 2, 1, 3: undoes a pack within halves

// 16 pixels: luma into y[0..16), the pair sums of their 8 columns, in order, into s02/s13.
inline void pixels16(const uint8_t* px, const ColorWeights& w, uint8_t* y, __m256i* s02, __m256i* s13) {
  const __m256i low = _mm256_set1_epi32(0x00ff00ff);
  const __m256i wy02 = weight_pair(w.y[0], w.y[2]);
  // Byte 3 is weighted zero, so alpha never reaches the luma.
  const __m256i wy13 = weight_pair(w.y[1], 0);
  // Half of 1 << 15, so the shift by 15 below rounds to nearest.
  const __m256i round = _mm256_set1_epi32(16384);
  __m256i lum[2], b02[2], b13[2];
  for (int i = 0; i < 2; i++) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 32 * i));
    b02[i] = _mm256_and_si256(v, low);  // words: byte 0, byte 2 of each pixel
    b13[i] = _mm256_srli_epi16(v, 8);   // words: byte 1, byte 3
    // madd multiplies words and adds neighbours, giving one 32-bit weighted sum per pixel.
    __m256i s = _mm256_add_epi32(_mm256_madd_epi16(b02[i], wy02), _mm256_madd_epi16(b13[i], wy13));
    lum[i] = _mm256_srai_epi32(_mm256_add_epi32(s, round), 15);
  }
  // The pack leaves pixels 0-3, 8-11, 4-7, 12-15; the permute puts them in order.
  __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lum[0], lum[1]), kInOrder);
  // Packing clamps to 0..255 and doubles each group of eight; 0x08 gathers quarters 0 and 2, so
  // the low 128 bits hold all 16 luma bytes.
  __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm256_castsi256_si128(bytes));
  // The float shuffle serves only to pick dwords from two registers; the casts change no bits.
  // Even pixels are added to odd ones, so pixel 0 joins 1 and pixel 2 joins 3. A sum reaches at
  // most 510 and fits its word.
  __m256 a = _mm256_castsi256_ps(b02[0]), b = _mm256_castsi256_ps(b02[1]);
  __m256i sum = _mm256_add_epi16(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                 _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
  *s02 = _mm256_permute4x64_epi64(sum, kInOrder);
  a = _mm256_castsi256_ps(b13[0]), b = _mm256_castsi256_ps(b13[1]);
  sum = _mm256_add_epi16(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
  *s13 = _mm256_permute4x64_epi64(sum, kInOrder);
}

inline __m256i chroma8(__m256i t02, __m256i t13, __m256i w02, __m256i w13) {
  // The shift is two bits more than for luma, which divides the four-pixel sum by 4. The bias adds
  // the chroma midpoint and half a unit for rounding: a weighted sum of 0 gives 128.
  const __m256i bias = _mm256_set1_epi32((128 << 17) + (1 << 16));
  __m256i s = _mm256_add_epi32(_mm256_madd_epi16(t02, w02), _mm256_madd_epi16(t13, w13));
  return _mm256_srai_epi32(_mm256_add_epi32(s, bias), 17);
}

// Repeats eight table entries in both halves, so the two blocks are quantised alike.
inline __m256i both_halves(const uint16_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

// Reports how this code was compiled, not what the running processor supports.
bool avx2_built() { return true; }

void fdct_quant2_avx2(const uint8_t* a, const uint8_t* b, int stride, const Divisors& d, int16_t out_a[64],
                      int16_t out_b[64]) {
  // Centres samples on zero, turning 0..255 into -128..127.
  const __m256i shift = _mm256_set1_epi16(128);
  __m256i r[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; y++) {
    // Loads exactly eight bytes, so nothing to the right of the block is read.
    __m128i ra = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * stride));
    __m128i rb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * stride));
    __m256i rows = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtepu8_epi16(ra)), _mm_cvtepu8_epi16(rb), 1);
    r[y] = _mm256_sub_epi16(rows, shift);
  }
  aan8<Avx2Ops>(r);  // down the columns
  transpose8x2(r);
  aan8<Avx2Ops>(r);  // along the rows: register v holds horizontal frequency v, lane u
#pragma GCC unroll 8
  for (int v = 0; v < 8; v++) {
    // sign is 0 or -1, and xor followed by subtraction negates where it is -1: -5 becomes 4, then
    // 5. Quantising magnitudes and restoring the sign later makes rounding symmetric around zero.
    __m256i sign = _mm256_srai_epi16(r[v], 15);
    __m256i x = _mm256_sub_epi16(_mm256_xor_si256(r[v], sign), sign);
    // Two high-half multiplies stand in for a division. They are unsigned because the scaled
    // magnitude can pass the signed range: an all-zero block has a DC of 64 * -128 = -8192, and
    // 8192 * 4 is 32768.
    x = _mm256_add_epi16(_mm256_slli_epi16(x, 2), both_halves(d.bias + 8 * v));
    x = _mm256_mulhi_epu16(x, both_halves(d.mul + 8 * v));
    x = _mm256_mulhi_epu16(x, both_halves(d.scale + 8 * v));
    x = _mm256_sub_epi16(_mm256_xor_si256(x, sign), sign);
    // Coefficients are stored transposed: index 8 * v + u has horizontal frequency v and vertical
    // frequency u. The divisor tables are read with that same index, so they must share the
    // layout.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_a + 8 * v), _mm256_castsi256_si128(x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_b + 8 * v), _mm256_extracti128_si256(x, 1));
  }
}

int top_row_avx2(const uint8_t* px, int width, const ColorWeights& w, uint8_t* y, uint32_t* sum02, uint32_t* sum13) {
  int x = 0;
  // Only full groups of 16 are taken, so no load passes the row's end; width 40 returns 32 and
  // leaves 8 pixels.
  for (; x + 16 <= width; x += 16) {
    __m256i s02, s13;
    pixels16(px + 4 * x, w, y + x, &s02, &s13);
    // Sixteen pixels yield eight dwords, one per column pair, hence x / 2. Each packs the byte 0
    // sum in its low word and the byte 2 sum in its high word.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum02 + x / 2), s02);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum13 + x / 2), s13);
  }
  return x;
}

// Needs the sums that top_row_avx2 stored for the row above, over at least the same groups of 16
// pixels.
int bottom_row_avx2(const uint8_t* px, int width, const ColorWeights& w, uint8_t* y, const uint32_t* sum02,
                    const uint32_t* sum13, uint8_t* cb, uint8_t* cr) {
  const __m256i cb02 = weight_pair(w.cb[0], w.cb[2]), cb13 = weight_pair(w.cb[1], 0);
  const __m256i cr02 = weight_pair(w.cr[0], w.cr[2]), cr13 = weight_pair(w.cr[1], 0);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i s02, s13;
    pixels16(px + 4 * x, w, y + x, &s02, &s13);
    // Now totals over 2x2 pixels, at most 4 * 255 = 1020 per word.
    __m256i a = _mm256_add_epi16(s02, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum02 + x / 2)));
    __m256i g = _mm256_add_epi16(s13, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum13 + x / 2)));
    // Alpha sums sit in the high words of g; its weight is zero.
    __m256i words =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(chroma8(a, g, cb02, cb13), chroma8(a, g, cr02, cr13)), kInOrder);
    __m256i bytes = _mm256_packus_epi16(words, words);  // Cb in the low half, Cr in the high
    // Each half repeats its eight bytes, so storing the low eight writes one chroma sample per
    // column pair.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm256_extracti128_si256(bytes, 1));
  }
  return x;
}

}  // namespace kel::jpeg

#else

namespace kel::jpeg {
bool avx2_built() { return false; }
// Leaves both outputs untouched, so callers must consult avx2_built before relying on coefficients
// from here.
void fdct_quant2_avx2(const uint8_t*, const uint8_t*, int, const Divisors&, int16_t*, int16_t*) {}
// Zero pixels converted keeps the usual contract: the caller handles the row from pixel 0.
int top_row_avx2(const uint8_t*, int, const ColorWeights&, uint8_t*, uint32_t*, uint32_t*) { return 0; }
int bottom_row_avx2(const uint8_t*, int, const ColorWeights&, uint8_t*, const uint32_t*, const uint32_t*, uint8_t*,
                    uint8_t*) {
  return 0;
}
}  // namespace kel::jpeg

#endif
