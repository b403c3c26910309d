// jpeg_color.cpp - JFIF colour conversion of 4-byte pixel rows, fused with 2x2 chroma averaging.
#include "screenshot/jpeg_color.h"

#include "screenshot/jpeg_avx2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel::jpeg {

// JFIF weights times 2^15; each chroma triple sums to exactly zero so grey stays 128.
ColorWeights color_weights(bool red_first) {
  ColorWeights w;
  int16_t y[3] = {9798, 19235, 3735};  // red, green, blue; sums to 32768
  int16_t cb[3] = {-5529, -10855, 16384};
  int16_t cr[3] = {16384, -13720, -2664};
  // Green stays at index 1, and blue takes whichever outer byte red does not: red at 2 puts blue
  // at 0.
  int r = red_first ? 0 : 2, b = 2 - r;
  w.y[r] = y[0], w.y[1] = y[1], w.y[b] = y[2];
  w.cb[r] = cb[0], w.cb[1] = cb[1], w.cb[b] = cb[2];
  w.cr[r] = cr[0], w.cr[1] = cr[1], w.cr[b] = cr[2];
  return w;
}

// Adding 16384, half of 2^15, rounds to nearest. The weights sum to 32768, so white gives (255 *
// 32768 + 16384) >> 15 = 255 and no clamp is needed.
static inline uint8_t luma(const uint8_t* p, const ColorWeights& w) {
  return static_cast<uint8_t>((w.y[0] * p[0] + w.y[1] * p[1] + w.y[2] * p[2] + 16384) >> 15);
}

// t0, t1, t2: sums of bytes 0, 1, 2 over four pixels.
static inline uint8_t chroma(const int16_t* c, int t0, int t1, int t2) {
  // The shift of 17 removes the 2^15 scale and divides the four-pixel sum by 4; the bias adds the
  // centre of 128 and half a unit. Pure blue (t2 = 1020) gives Cb = 2^25 >> 17 = 256, hence the
  // upper clamp. The lowest possible result is 1, so there is no lower one.
  int v = (c[0] * t0 + c[1] * t1 + c[2] * t2 + (128 << 17) + (1 << 16)) >> 17;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Each half holds at most 255 + 255 = 510, so the low sum cannot carry into the high one.
static inline void pair_sums(const uint8_t* px, int width, int col, uint32_t* s02, uint32_t* s13) {
  const uint8_t* a = px + col * 8;
  // With width 5, column 2 has only pixel 4 (2 * 2 + 1 is not below 5), so that pixel is added to
  // itself and nothing past the row is read.
  const uint8_t* b = 2 * col + 1 < width ? a + 4 : a;
  *s02 = static_cast<uint32_t>(a[0] + b[0]) | static_cast<uint32_t>(a[2] + b[2]) << 16;
  *s13 = static_cast<uint32_t>(a[1] + b[1]) | static_cast<uint32_t>(a[3] + b[3]) << 16;
}

// Chroma of one column from the pair sums of its top and bottom rows.
static inline void chroma_at(const ColorWeights& w, uint32_t t02, uint32_t t13, uint32_t u02, uint32_t u13, uint8_t* cb,
                             uint8_t* cr) {
  // Adds top and bottom pairs into four-pixel sums of up to 1020. The high half of the 13 words is
  // alpha and is dropped here.
  int t0 = static_cast<int>((t02 & 0xffff) + (u02 & 0xffff));
  int t2 = static_cast<int>((t02 >> 16) + (u02 >> 16));
  int t1 = static_cast<int>((t13 & 0xffff) + (u13 & 0xffff));
  *cb = chroma(w.cb, t0, t1, t2);
  *cr = chroma(w.cr, t0, t1, t2);
}

#if defined(__SSE2__)
// Two 16-bit weights as the word pair of one dword lane.
static inline __m128i weight_pair(int16_t lo, int16_t hi) {
  // Going through uint16_t stops a negative lo from sign-extending over hi: -5529 becomes 0xEA67
  // with clear bits above it.
  uint32_t v = static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
  return _mm_set1_epi32(static_cast<int>(v));
}

// 16 pixels: luma into y[0..16), horizontal pair sums (4 columns per register) into s02/s13.
static inline void sse2_pixels16(const uint8_t* px, const ColorWeights& w, uint8_t* y, __m128i s02[2], __m128i s13[2]) {
  const __m128i low = _mm_set1_epi32(0x00ff00ff);
  const __m128i wy02 = weight_pair(w.y[0], w.y[2]);
  // The zero weight keeps alpha out of the luma sum, since byte 3 shares a dword with byte 1.
  const __m128i wy13 = weight_pair(w.y[1], 0);
  const __m128i round = _mm_set1_epi32(16384);
  __m128i lum[4];
  __m128i b02[4], b13[4];
  for (int i = 0; i < 4; i++) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * i));
    b02[i] = _mm_and_si128(v, low);  // words: byte 0, byte 2 of each pixel
    b13[i] = _mm_srli_epi16(v, 8);   // words: byte 1, byte 3
    // One madd per register yields a dword per pixel, so each pixel gets the same sum, rounding
    // and shift as in luma().
    __m128i s = _mm_add_epi32(_mm_madd_epi16(b02[i], wy02), _mm_madd_epi16(b13[i], wy13));
    lum[i] = _mm_srai_epi32(_mm_add_epi32(s, round), 15);
  }
  // Pixel order survives both packs, and neither saturates because luma already lies in 0..255.
  __m128i l = _mm_packus_epi16(_mm_packs_epi32(lum[0], lum[1]), _mm_packs_epi32(lum[2], lum[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), l);
  for (int i = 0; i < 2; i++) {
    __m128 a = _mm_castsi128_ps(b02[2 * i]), b = _mm_castsi128_ps(b02[2 * i + 1]);
    // The shuffles gather even pixels in one register and odd pixels in the other, so one add
    // gives pixels 0+1, 2+3, 4+5 and 6+7. Each dword then has the same layout as a pair_sums
    // result. The float casts only relabel the bits.
    s02[i] = _mm_add_epi16(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                           _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    a = _mm_castsi128_ps(b13[2 * i]), b = _mm_castsi128_ps(b13[2 * i + 1]);
    s13[i] = _mm_add_epi16(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                           _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
  }
}

// 4 columns of four-pixel sums -> 4 chroma values as dwords.
static inline __m128i sse2_chroma4(__m128i t02, __m128i t13, __m128i w02, __m128i w13) {
  // Same bias and shift as chroma(), but without its clamp: a result of 256 is left for the
  // caller's unsigned pack to bring down to 255.
  const __m128i bias = _mm_set1_epi32((128 << 17) + (1 << 16));
  __m128i s = _mm_add_epi32(_mm_madd_epi16(t02, w02), _mm_madd_epi16(t13, w13));
  return _mm_srai_epi32(_mm_add_epi32(s, bias), 17);
}
#endif

void convert_top_row(const uint8_t* px, int width, const ColorWeights& w, uint8_t* y, uint32_t* sum02, uint32_t* sum13,
                     SimdLevel level) {
  int x = 0;
  // The kernel returns the pixels it finished, and the scalar loops below carry on from there.
  if (level == SimdLevel::AVX2) x = top_row_avx2(px, width, w, y, sum02, sum13);
#if defined(__SSE2__)
  if (level == SimdLevel::SSE2) {
    for (; x + 16 <= width; x += 16) {
      __m128i s02[2], s13[2];
      sse2_pixels16(px + 4 * x, w, y + x, s02, s13);
      for (int i = 0; i < 2; i++) {
        // Sixteen pixels make eight columns, four per register, so x / 2 is the first column of
        // this step.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum02 + x / 2 + 4 * i), s02[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum13 + x / 2 + 4 * i), s13[i]);
      }
    }
  }
#endif
  for (int i = x; i < width; i++) y[i] = luma(px + 4 * i, w);
  // x is a multiple of 16 here, so no pair is split. Rounding up covers the lone last pixel of an
  // odd width.
  for (int col = x / 2; col < (width + 1) / 2; col++) pair_sums(px, width, col, sum02 + col, sum13 + col);
}

void convert_bottom_row(const uint8_t* px, int width, const ColorWeights& w, uint8_t* y, const uint32_t* sum02,
                        const uint32_t* sum13, uint8_t* cb, uint8_t* cr, SimdLevel level) {
  int x = 0;
  if (level == SimdLevel::AVX2) x = bottom_row_avx2(px, width, w, y, sum02, sum13, cb, cr);
#if defined(__SSE2__)
  if (level == SimdLevel::SSE2) {
    const __m128i cb02 = weight_pair(w.cb[0], w.cb[2]);
    const __m128i cb13 = weight_pair(w.cb[1], 0);
    const __m128i cr02 = weight_pair(w.cr[0], w.cr[2]);
    const __m128i cr13 = weight_pair(w.cr[1], 0);
    for (; x + 16 <= width; x += 16) {
      __m128i s02[2], s13[2], vb[2], vr[2];
      sse2_pixels16(px + 4 * x, w, y + x, s02, s13);
      for (int i = 0; i < 2; i++) {
        const uint32_t* t02 = sum02 + x / 2 + 4 * i;
        const uint32_t* t13 = sum13 + x / 2 + 4 * i;
        // Two sums of at most 510 make at most 1020, so 16-bit lanes suffice and stay positive for
        // the signed madd.
        __m128i a = _mm_add_epi16(s02[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(t02)));
        __m128i g = _mm_add_epi16(s13[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(t13)));
        // Alpha sums sit in the high words of g; its weight is zero.
        vb[i] = sse2_chroma4(a, g, cb02, cb13);
        vr[i] = sse2_chroma4(a, g, cr02, cr13);
      }
      // Cb fills the low eight bytes and Cr the high eight, so one pack serves both planes and
      // also clamps 256 to 255.
      __m128i both = _mm_packus_epi16(_mm_packs_epi32(vb[0], vb[1]), _mm_packs_epi32(vr[0], vr[1]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), both);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(both, 8));
    }
  }
#endif
  for (int i = x; i < width; i++) y[i] = luma(px + 4 * i, w);
  int cols = (width + 1) / 2;
  for (int col = x / 2; col < cols; col++) {
    uint32_t s02, s13;
    pair_sums(px, width, col, &s02, &s13);
    chroma_at(w, sum02[col], sum13[col], s02, s13, cb + col, cr + col);
  }
}

// Passing the top sums twice keeps the total at four pixels, so the fixed shift in chroma() still
// yields an average.
void chroma_from_top_row(int width, const ColorWeights& w, const uint32_t* sum02, const uint32_t* sum13, uint8_t* cb,
                         uint8_t* cr) {
  for (int col = 0; col < (width + 1) / 2; col++)
    chroma_at(w, sum02[col], sum13[col], sum02[col], sum13[col], cb + col, cr + col);
}

}  // namespace kel::jpeg
