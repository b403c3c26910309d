// jpeg_huffman.cpp - the entropy coder: a 64-bit bit buffer with byte stuffing, and block coding.
#include "screenshot/jpeg_huffman.h"

#include <cstring>

#include "screenshot/jpeg_dct.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel::jpeg {

void build_codes(const HuffmanSpec& spec, HuffmanCodes* out) {
  std::memset(out, 0, sizeof *out);
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; len++, code <<= 1) {
    for (int i = 0; i < spec.counts[len - 1]; i++, code++, k++) {
      out->code[spec.symbols[k]] = code;
      out->size[spec.symbols[k]] = static_cast<uint8_t>(len);
    }
  }
}

bool ByteSink::flush() {
  if (ok_ && pos_ > 0) ok_ = stream_->put_buf(buf_, pos_);
  pos_ = 0;
  return ok_;
}

void BitWriter::emit32(uint32_t w) {
  uint8_t* p = sink_->buf_ + sink_->pos_;
  // Fast path: no 0xFF byte among the four.
  uint32_t inv = ~w;
  if (((inv - 0x01010101u) & w & 0x80808080u) == 0) {
    p[0] = static_cast<uint8_t>(w >> 24), p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8), p[3] = static_cast<uint8_t>(w);
    sink_->pos_ += 4;
    return;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint8_t b = static_cast<uint8_t>(w >> shift);
    *p++ = b;
    if (b == 0xff) *p++ = 0;
  }
  sink_->pos_ = static_cast<int>(p - sink_->buf_);
}

void BitWriter::pad() {
  int fill = (8 - count_ % 8) % 8;
  put((1u << fill) - 1, fill);
  while (count_ >= 8) {
    count_ -= 8;
    uint8_t b = static_cast<uint8_t>(acc_ >> count_);
    sink_->byte(b);
    if (b == 0xff) sink_->byte(0);
  }
}

static inline int bit_length(unsigned a) { return a ? 32 - __builtin_clz(a) : 0; }

// Bit k set when zigzag coefficient k is not zero.
static inline uint64_t nonzero_mask(const int16_t zz[64], bool simd) {
#if defined(__SSE2__)
  if (simd) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i* p = reinterpret_cast<const __m128i*>(zz);
    uint64_t zeros = 0;
    for (int i = 0; i < 4; i++) {
      __m128i b = _mm_packs_epi16(_mm_loadu_si128(p + 2 * i), _mm_loadu_si128(p + 2 * i + 1));
      zeros |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << (16 * i);
    }
    return ~zeros;
  }
#endif
  uint64_t mask = 0;
  for (int k = 0; k < 64; k++) mask |= static_cast<uint64_t>(zz[k] != 0) << k;
  return mask;
}

void encode_block(BitWriter* bits, const int16_t coef[64], int* last_dc, const HuffmanCodes& dc,
                  const HuffmanCodes& ac, bool simd) {
  alignas(16) int16_t zz[64];
  for (int k = 0; k < 64; k++) zz[k] = coef[kZigzagColumnMajor[k]];

  int diff = zz[0] - *last_dc;
  *last_dc = zz[0];
  unsigned mag = static_cast<unsigned>(diff < 0 ? -diff : diff);
  int nb = bit_length(mag);
  // A negative value is sent as its low bits minus one.
  uint32_t v = static_cast<uint32_t>(diff - (diff < 0)) & ((1u << nb) - 1);
  bits->put(dc.code[nb] << nb | v, dc.size[nb] + nb);

  uint64_t mask = nonzero_mask(zz, simd) & ~uint64_t{1};
  int prev = 0;
  while (mask) {
    int k = __builtin_ctzll(mask);
    mask &= mask - 1;
    int run = k - prev - 1;
    prev = k;
    for (; run > 15; run -= 16) bits->put(ac.code[0xf0], ac.size[0xf0]);
    int c = zz[k];
    nb = bit_length(static_cast<unsigned>(c < 0 ? -c : c));
    v = static_cast<uint32_t>(c - (c < 0)) & ((1u << nb) - 1);
    int sym = run << 4 | nb;
    bits->put(ac.code[sym] << nb | v, ac.size[sym] + nb);
  }
  if (prev != 63) bits->put(ac.code[0], ac.size[0]);
}

}  // namespace kel::jpeg
