// jpeg_markers.cpp - the marker segments around the entropy-coded data.
#include "screenshot/jpeg_markers.h"

namespace kel::jpeg {

// Emits the two-byte marker, then the length high byte first. The length counts its own two bytes
// but not the marker's, so callers start their sums with 2.
static void marker(ByteSink* s, uint8_t code, int length) {
  s->byte(0xff);
  s->byte(code);
  s->byte(static_cast<uint8_t>(length >> 8));
  s->byte(static_cast<uint8_t>(length));
}

static void quant_table(ByteSink* s, int id, const uint8_t q[64]) {
  marker(s, 0xdb, 2 + 1 + 64);
  s->byte(static_cast<uint8_t>(id));  // 8-bit entries
  // The table goes out in zigzag order while q is in natural order, so entry k is fetched through
  // kZigzag.
  for (int k = 0; k < 64; k++) s->byte(q[kZigzag[k]]);
}

// The high half of class_and_id is 0 for DC and 1 for AC, the low half the table number: 0x11 is
// AC table 1.
static void huffman_table(ByteSink* s, int class_and_id, const HuffmanTable& h) {
  marker(s, 0xc4, 2 + 1 + 16 + h.symbol_count);
  s->byte(static_cast<uint8_t>(class_and_id));
  s->bytes(h.counts, 16);
  s->bytes(h.symbols, h.symbol_count);
}

void write_headers(ByteSink* s, int width, int height, const uint8_t luma_quant[64],
                   const uint8_t chroma_quant[64]) {
  static const uint8_t kApp0[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  s->byte(0xff);
  s->byte(0xd8);
  marker(s, 0xe0, 2 + sizeof kApp0);
  s->bytes(kApp0, sizeof kApp0);
  quant_table(s, 0, luma_quant);
  quant_table(s, 1, chroma_quant);

  marker(s, 0xc0, 2 + 6 + 3 * 3);
  // Height comes before width, each in 16 bits: 1920 is written as 0x07, 0x80. Larger sizes than
  // 65535 cannot be expressed here.
  const uint8_t frame[] = {8,
                           static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                           static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                           3,
                           1, 0x22, 0,   // Y: 2x2 samples per MCU, quantiser 0
                           2, 0x11, 1,   // Cb
                           3, 0x11, 1};  // Cr
  s->bytes(frame, sizeof frame);

  huffman_table(s, 0x00, kLumaDC);
  huffman_table(s, 0x10, kLumaAC);
  huffman_table(s, 0x01, kChromaDC);
  huffman_table(s, 0x11, kChromaAC);

  marker(s, 0xda, 2 + 1 + 3 * 2 + 3);
  // Each component id is followed by its DC and AC table numbers, which must match the ids defined
  // above. Coded data follows directly, so this segment stays last.
  static const uint8_t kScan[] = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
  s->bytes(kScan, sizeof kScan);
}

void write_end(ByteSink* s) {
  s->byte(0xff);
  s->byte(0xd9);
}

}  // namespace kel::jpeg
