// jpeg_tables.h - fixed tables of the baseline encoder: quantisers, Huffman codes, zigzag order.
#pragma once
#include <cstdint>

namespace kel::jpeg {

// The example luminance and chrominance quantisers, natural (row-major) order; quality 50.
extern const uint8_t kLumaQuant[64];
extern const uint8_t kChromaQuant[64];

// zigzag position -> natural index.
extern const uint8_t kZigzag[64];

// A Huffman table as written to the file: code counts per length 1..16, then the symbols.
struct HuffmanTable {
  uint8_t counts[16];
  const uint8_t* symbols;
  int symbol_count;
};
extern const HuffmanTable kLumaDC, kLumaAC, kChromaDC, kChromaAC;

// Scales a quality-50 table to quality 1..100 (clamped), entries kept in 1..255.
void scale_quant(const uint8_t base[64], int quality, uint8_t out[64]);

}  // namespace kel::jpeg
