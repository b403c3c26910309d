// jpeg_huffman.cpp - the entropy coder: a 64-bit bit buffer with byte stuffing, and block coding.
#include "screenshot/jpeg_huffman.h"

#include <cstring>

#include "screenshot/jpeg_dct.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel::jpeg {

void build_codes(const HuffmanTable& table, HuffmanCodes* out) {
  std::memset(out, 0, sizeof *out);
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; len++, code <<= 1) {
    for (int i = 0; i < table.counts[len - 1]; i++, code++, k++) {
      out->code[table.symbols[k]] = code;
      out->size[table.symbols[k]] = static_cast<uint8_t>(len);
    }
  }
}

bool ByteSink::flush() {
  if (ok_ && pos_ > 0) ok_ = stream_->put_buf(buf_, pos_);
  pos_ = 0;
  return ok_;
}

namespace {

// The bit buffer and output cursor held in locals while a block is coded, so that they stay
// in registers (byte stores could otherwise alias them).
struct BitWriter {
  uint64_t acc;
  int count;
  uint8_t* out;

  // Appends the low n bits of bits (n <= 32, higher bits zero).
  void put(uint32_t bits, int n) {
    acc = acc << n | bits;
    count += n;
    if (count >= 32) {
      count -= 32;
      emit32(static_cast<uint32_t>(acc >> count));
    }
  }
  void emit32(uint32_t w) {
    // Fast path: no 0xFF byte among the four.
    if (((~w - 0x01010101u) & w & 0x80808080u) == 0) {
      out[0] = static_cast<uint8_t>(w >> 24), out[1] = static_cast<uint8_t>(w >> 16);
      out[2] = static_cast<uint8_t>(w >> 8), out[3] = static_cast<uint8_t>(w);
      out += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
      uint8_t b = static_cast<uint8_t>(w >> shift);
      *out++ = b;
      if (b == 0xff) *out++ = 0;
    }
  }
};

}  // namespace

void flush_bits(ByteSink* sink, BitBuffer* bits) {
  sink->reserve_block();
  BitWriter w{bits->acc, bits->count, sink->buf_ + sink->pos_};
  int fill = (8 - w.count % 8) % 8;
  w.put((1u << fill) - 1, fill);
  while (w.count >= 8) {
    w.count -= 8;
    uint8_t b = static_cast<uint8_t>(w.acc >> w.count);
    *w.out++ = b;
    if (b == 0xff) *w.out++ = 0;
  }
  sink->pos_ = static_cast<int>(w.out - sink->buf_);
  *bits = BitBuffer{};
}

static inline int bit_length(unsigned a) { return a ? 32 - __builtin_clz(a) : 0; }

// Bit i set when coefficient i (column-major, as the transform leaves them) is not zero.
static inline uint64_t nonzero_mask(const int16_t coef[64], SimdLevel level) {
#if defined(__SSE2__)
  if (level != SimdLevel::None) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i* p = reinterpret_cast<const __m128i*>(coef);
    uint64_t zeros = 0;
    for (int i = 0; i < 4; i++) {
      __m128i b = _mm_packs_epi16(_mm_loadu_si128(p + 2 * i), _mm_loadu_si128(p + 2 * i + 1));
      zeros |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << (16 * i);
    }
    return ~zeros;
  }
#endif
  uint64_t mask = 0;
  for (int i = 0; i < 64; i++) mask |= static_cast<uint64_t>(coef[i] != 0) << i;
  return mask;
}

// The column-major mask moved into zigzag order a nibble at a time, so that only the
// coefficients that are not zero are ever read in zigzag order.
struct ZigzagBits {
  uint64_t nibble[16][16];
};
static ZigzagBits make_zigzag_bits() {
  ZigzagBits t{};
  for (int k = 0; k < 64; k++) {
    int i = kZigzagColumnMajor[k];
    for (int v = 0; v < 16; v++)
      if (v >> (i % 4) & 1) t.nibble[i / 4][v] |= uint64_t{1} << k;
  }
  return t;
}
static const ZigzagBits kZigzagBits = make_zigzag_bits();

static inline uint64_t quarter(uint64_t mask, int j) {
  const uint64_t(*t)[16] = kZigzagBits.nibble + j;
  return (t[0][mask >> (4 * j) & 15] | t[1][mask >> (4 * j + 4) & 15]) |
         (t[2][mask >> (4 * j + 8) & 15] | t[3][mask >> (4 * j + 12) & 15]);
}

static inline uint64_t zigzag_order(uint64_t mask) {
  return (quarter(mask, 0) | quarter(mask, 4)) | (quarter(mask, 8) | quarter(mask, 12));
}

void encode_block(ByteSink* sink, BitBuffer* state, const int16_t coef[64], int* last_dc, const HuffmanCodes& dc,
                  const HuffmanCodes& ac, SimdLevel level) {
  sink->reserve_block();
  BitWriter w{state->acc, state->count, sink->buf_ + sink->pos_};

  int diff = coef[0] - *last_dc;
  *last_dc = coef[0];
  unsigned mag = static_cast<unsigned>(diff < 0 ? -diff : diff);
  int nb = bit_length(mag);
  // A negative value is sent as its low bits minus one.
  uint32_t v = static_cast<uint32_t>(diff - (diff < 0)) & ((1u << nb) - 1);
  w.put(dc.code[nb] << nb | v, dc.size[nb] + nb);

  uint64_t mask = zigzag_order(nonzero_mask(coef, level)) & ~uint64_t{1};
  int prev = 0;
  while (mask) {
    int k = __builtin_ctzll(mask);
    mask &= mask - 1;
    int run = k - prev - 1;
    prev = k;
    for (; run > 15; run -= 16) w.put(ac.code[0xf0], ac.size[0xf0]);
    int c = coef[kZigzagColumnMajor[k]];
    nb = bit_length(static_cast<unsigned>(c < 0 ? -c : c));
    v = static_cast<uint32_t>(c - (c < 0)) & ((1u << nb) - 1);
    int sym = run << 4 | nb;
    w.put(ac.code[sym] << nb | v, ac.size[sym] + nb);
  }
  if (prev != 63) w.put(ac.code[0], ac.size[0]);
  state->acc = w.acc, state->count = w.count;
  sink->pos_ = static_cast<int>(w.out - sink->buf_);
}

}  // namespace kel::jpeg
