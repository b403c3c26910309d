// jpeg_huffman.h - the entropy coder: a 64-bit bit buffer with byte stuffing, and block coding.
#pragma once
#include <cstdint>

#include "screenshot/jpeg_encoder.h"
#include "screenshot/jpeg_tables.h"

namespace kel::jpeg {

// Code and length of every symbol of one table.
struct HuffmanCodes {
  uint32_t code[256];
  uint8_t size[256];
};
void build_codes(const HuffmanTable& table, HuffmanCodes* out);

// Buffers output bytes and hands them to the stream in large writes. After a failed write
// nothing more is written and ok() stays false.
class ByteSink {
 public:
  static constexpr int kCapacity = 1 << 16;
  // Room one block (or the final bits) always fits in, stuffing included.
  static constexpr int kBlockRoom = 1024;

  void reset(OutputStream* stream, uint8_t* buffer) { stream_ = stream, buf_ = buffer, pos_ = 0, ok_ = true; }
  bool ok() const { return ok_; }
  void byte(uint8_t b) {
    if (pos_ == kCapacity) flush();
    buf_[pos_++] = b;
  }
  void bytes(const uint8_t* p, int n) {
    for (int i = 0; i < n; i++) byte(p[i]);
  }
  void reserve_block() {
    if (pos_ > kCapacity - kBlockRoom) flush();
  }
  bool flush();

  // The block coder writes through these directly, within the room reserve_block() made.
  uint8_t* buf_ = nullptr;
  int pos_ = 0;

 private:
  OutputStream* stream_ = nullptr;
  bool ok_ = false;
};

// The bits not yet written out: the low `count` bits of acc.
struct BitBuffer {
  uint64_t acc = 0;
  int count = 0;
};

// Codes one quantised block (column-major, as the DCT leaves it) against the previous DC
// value; 0xFF data bytes are followed by a 0x00.
void encode_block(ByteSink* sink, BitBuffer* bits, const int16_t coef[64], int* last_dc, const HuffmanCodes& dc,
                  const HuffmanCodes& ac, SimdLevel level);
// Pads the last byte with one-bits and writes out what is left.
void flush_bits(ByteSink* sink, BitBuffer* bits);

}  // namespace kel::jpeg
