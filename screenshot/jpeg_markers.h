// jpeg_markers.h - the marker segments around the entropy-coded data.
#pragma once
#include <cstdint>

#include "screenshot/jpeg_huffman.h"

namespace kel::jpeg {

// SOI, APP0 (JFIF 1.01, no density unit), DQT x2, SOF0 (Y 2x2, Cb and Cr 1x1), DHT x4, SOS.
// The quantisers are given in natural order.
void write_headers(ByteSink* sink, int width, int height, const uint8_t luma_quant[64],
                   const uint8_t chroma_quant[64]);
void write_end(ByteSink* sink);

}  // namespace kel::jpeg
