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
void build_codes(const HuffmanSpec& spec, HuffmanCodes* out);

// Buffers output bytes and hands them to the stream in large writes. After a failed write
// nothing more is written and ok() stays false.
class ByteSink {
 public:
  static constexpr int kCapacity = 1 << 16;
  // Room one block always fits in, stuffing included.
  static constexpr int kBlockRoom = 1024;

  void reset(OutputStream* stream, uint8_t* buffer) {
    stream_ = stream, buf_ = buffer, pos_ = 0, ok_ = true;
  }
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

  uint8_t* buf_ = nullptr;
  int pos_ = 0;

 private:
  OutputStream* stream_ = nullptr;
  bool ok_ = false;
};

// Entropy-coded segment writer; 0xFF data bytes are followed by a 0x00.
class BitWriter {
 public:
  explicit BitWriter(ByteSink* sink) : sink_(sink) {}
  void reset() { acc_ = 0, count_ = 0; }
  // Appends the low n bits of bits (n <= 32, higher bits of bits zero).
  void put(uint32_t bits, int n) {
    acc_ = acc_ << n | bits;
    count_ += n;
    if (count_ >= 32) {
      count_ -= 32;
      emit32(static_cast<uint32_t>(acc_ >> count_));
    }
  }
  // Pads the last byte with one-bits and writes what is left.
  void pad();

 private:
  void emit32(uint32_t w);

  ByteSink* sink_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// Codes one quantised block (column-major, as the DCT leaves it) against the previous DC value.
void encode_block(BitWriter* bits, const int16_t coef[64], int* last_dc, const HuffmanCodes& dc,
                  const HuffmanCodes& ac, bool simd);

}  // namespace kel::jpeg
