// jpeg_color.h - JFIF colour conversion of 4-byte pixel rows, fused with 2x2 chroma averaging.
#pragma once
#include <cstdint>

#include "screenshot/jpeg_encoder.h"

namespace kel::jpeg {

// Fixed-point weights (scale 2^15) for pixel bytes 0, 1 and 2; the channel order only swaps
// the weights of bytes 0 and 2.
struct ColorWeights {
  int16_t y[3], cb[3], cr[3];
};
ColorWeights color_weights(bool red_first);

// A pair of rows makes one chroma row. The top row leaves per-column sums of its horizontal
// pixel pairs (sum02: byte 0 | byte 2 << 16, sum13: byte 1 | byte 3 << 16) for the bottom row.
// Rows yield width luma samples and (width + 1) / 2 chroma samples; a missing right neighbour
// is the last pixel repeated.
void convert_top_row(const uint8_t* px, int width, const ColorWeights& w, uint8_t* y, uint32_t* sum02, uint32_t* sum13,
                     SimdLevel level);
void convert_bottom_row(const uint8_t* px, int width, const ColorWeights& w, uint8_t* y, const uint32_t* sum02,
                        const uint32_t* sum13, uint8_t* cb, uint8_t* cr, SimdLevel level);
// Chroma for a top row with no bottom row: as if the top row were repeated.
void chroma_from_top_row(int width, const ColorWeights& w, const uint32_t* sum02, const uint32_t* sum13, uint8_t* cb,
                         uint8_t* cr);

}  // namespace kel::jpeg
