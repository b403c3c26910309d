// jpeg_avx2.h - the encoder's AVX2 kernels, built for that instruction set alone and called only
// where the processor has it (best_simd_level). They compute exactly what the other paths do.
#pragma once
#include <cstdint>

#include "screenshot/jpeg_color.h"
#include "screenshot/jpeg_dct.h"

namespace kel::jpeg {

// Whether this build holds the AVX2 kernels (x86 builds do).
bool avx2_built();

// fdct_quant of two blocks at once, one in each 128-bit half; both use the divisors d.
void fdct_quant2_avx2(const uint8_t* a, const uint8_t* b, int stride, const Divisors& d, int16_t out_a[64],
                      int16_t out_b[64]);

// The leading multiple of 16 pixels of convert_top_row and convert_bottom_row; they return how
// many pixels they did, the caller does the rest.
int top_row_avx2(const uint8_t* px, int width, const ColorWeights& w, uint8_t* y, uint32_t* sum02, uint32_t* sum13);
int bottom_row_avx2(const uint8_t* px, int width, const ColorWeights& w, uint8_t* y, const uint32_t* sum02,
                    const uint32_t* sum13, uint8_t* cb, uint8_t* cr);

}  // namespace kel::jpeg
