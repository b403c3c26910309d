// jpeg_encoder.cpp - the encoder: rows into bands of 16, bands into MCUs, MCUs into bits.
#include "screenshot/jpeg_encoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/cpu_features.h"
#include "screenshot/jpeg_avx2.h"
#include "screenshot/jpeg_color.h"
#include "screenshot/jpeg_dct.h"
#include "screenshot/jpeg_huffman.h"
#include "screenshot/jpeg_markers.h"

namespace kel::jpeg {

// Turns pixel rows into a JPEG stream while holding just 16 rows of samples. init sets up the
// tables and buffers and writes the headers; each process_scanline call then converts one row, and
// finish completes the image. Even rows leave pair sums that the following odd row needs for its
// chroma, so rows must come in order from the top. When row_done counts the sixteenth row, the
// band is transformed, quantised and coded, with the DC predictors and leftover bits carried into
// the next band.
bool simd_available() {
#if defined(__SSE2__)
  return true;
#else
  return false;
#endif
}

// The build check comes first, so the processor is asked only when the kernels exist.
SimdLevel best_simd_level() {
  if (!simd_available()) return SimdLevel::None;
  if (avx2_built() && platform::CpuHasAvx2()) return SimdLevel::AVX2;
  return SimdLevel::SSE2;
}

struct Encoder::State {
  ByteSink sink;
  BitBuffer bits;
  int width = 0, height = 0;
  int luma_pitch = 0, chroma_pitch = 0;  // whole MCUs: 16 and 8 samples each
  SimdLevel level = SimdLevel::None;
  bool simd = false;  // SSE2 or better
  ColorWeights weights{};
  // Index 0 is luma and 1 is chroma, here and in the code tables. Cb and Cr share tables but keep
  // separate DC predictors, hence three entries in last_dc.
  Divisors divisors[2];
  HuffmanCodes dc[2], ac[2];
  int last_dc[3] = {0, 0, 0};

  void* memory = nullptr;  // one block holding all of the buffers below
  uint8_t* out = nullptr;
  uint8_t* y = nullptr;   // 16 rows
  uint8_t* cb = nullptr;  // 8 rows
  uint8_t* cr = nullptr;
  uint32_t* sum02 = nullptr;  // pair sums of the pending top row
  uint32_t* sum13 = nullptr;

  int band_rows = 0;  // rows in the current band
  int rows_fed = 0;
  bool top_pending = false;  // band_rows is odd and its top row was fed, not repeated
  bool finished = false;

  // The buffer pointers all point into memory, so this one free releases them together.
  ~State() { std::free(memory); }
  bool allocate();
  void pad_luma(int row);
  void pad_chroma(int row);
  void feed(const uint8_t* px);
  void repeat_last_row();
  void row_done();
  void encode_band();
  void encode_band_avx2();
};

bool Encoder::State::allocate() {
  size_t luma = 16 * static_cast<size_t>(luma_pitch);
  size_t chroma = 8 * static_cast<size_t>(chroma_pitch);
  // One uint32_t per chroma column.
  size_t sums = 4 * static_cast<size_t>(chroma_pitch);
  size_t total = ByteSink::kCapacity + luma + 2 * chroma + 2 * sums;
  memory = std::malloc(total);
  if (!memory) return false;
  uint8_t* p = static_cast<uint8_t*>(memory);
  out = p, p += ByteSink::kCapacity;
  // The dword arrays sit directly behind out, so their alignment relies on kCapacity being a
  // multiple of 4.
  sum02 = reinterpret_cast<uint32_t*>(p), p += sums;
  sum13 = reinterpret_cast<uint32_t*>(p), p += sums;
  y = p, p += luma;
  cb = p, p += chroma;
  cr = p;
  // Grey, for an image finished before any row came.
  std::memset(y, 128, luma + 2 * chroma);
  return true;
}

// The last column repeated to fill the MCU.
void Encoder::State::pad_luma(int row) {
  // init has ensured width >= 1, so r[width - 1] exists. A width that is a multiple of 16 fills
  // zero bytes.
  uint8_t* r = y + row * luma_pitch;
  std::memset(r + width, r[width - 1], luma_pitch - width);
}

void Encoder::State::pad_chroma(int row) {
  // For width 17 there are 9 real columns in a pitch of 16, so 7 bytes are filled.
  int cols = (width + 1) / 2;
  uint8_t* b = cb + row * chroma_pitch;
  uint8_t* r = cr + row * chroma_pitch;
  std::memset(b + cols, b[cols - 1], chroma_pitch - cols);
  std::memset(r + cols, r[cols - 1], chroma_pitch - cols);
}

void Encoder::State::feed(const uint8_t* px) {
  uint8_t* yrow = y + band_rows * luma_pitch;
  if (band_rows % 2 == 0) {
    convert_top_row(px, width, weights, yrow, sum02, sum13, level);
    top_pending = true;
  } else {
    int c = band_rows / 2;
    convert_bottom_row(px, width, weights, yrow, sum02, sum13, cb + c * chroma_pitch, cr + c * chroma_pitch, level);
    pad_chroma(c);
    top_pending = false;
  }
  pad_luma(band_rows);
  // Must come last: on the sixteenth row it compresses the band, which needs the padding in place.
  row_done();
}

// As if the previous row were fed again (it may sit in the band before, which is kept).
void Encoder::State::repeat_last_row() {
  // Row 0 wraps to row 15 of the band before, whose samples remain because row_done resets only
  // the counter.
  int prev = (band_rows + 15) % 16;
  // Copies the full pitch, so the padding comes along and pad_luma is not needed.
  std::memcpy(y + band_rows * luma_pitch, y + prev * luma_pitch, luma_pitch);
  if (band_rows % 2 == 1) {
    int c = band_rows / 2;
    // A fed top row without a partner has no chroma yet, so it is made from the sums. Otherwise
    // the top row was itself a repeat and the chroma row above is copied, with row 0 wrapping to
    // 7.
    if (top_pending) {
      chroma_from_top_row(width, weights, sum02, sum13, cb + c * chroma_pitch, cr + c * chroma_pitch);
      pad_chroma(c);
    } else {
      int pc = (c + 7) % 8;
      std::memcpy(cb + c * chroma_pitch, cb + pc * chroma_pitch, chroma_pitch);
      std::memcpy(cr + c * chroma_pitch, cr + pc * chroma_pitch, chroma_pitch);
    }
  }
  // The waiting top row, if there was one, is now used up; later repeats must copy chroma instead
  // of reading the sums again.
  top_pending = false;
  row_done();
}

void Encoder::State::row_done() {
  if (++band_rows == 16) {
    encode_band();
    band_rows = 0;
  }
}

void Encoder::State::encode_band() {
  if (level == SimdLevel::AVX2) return encode_band_avx2();
  alignas(16) int16_t coef[64];
  for (int mx = 0; mx < luma_pitch / 16; mx++) {
    const uint8_t* yb = y + mx * 16;
    // Top left, top right, bottom left, bottom right: the order in which a 4:2:0 MCU stores its
    // luma blocks. DC values are coded as differences, so the order also fixes the predictions.
    const uint8_t* blocks[4] = {yb, yb + 8, yb + 8 * luma_pitch, yb + 8 * luma_pitch + 8};
    for (const uint8_t* b : blocks) {
      fdct_quant(b, luma_pitch, divisors[0], coef, simd);
      encode_block(&sink, &bits, coef, &last_dc[0], dc[0], ac[0], level);
    }
    fdct_quant(cb + mx * 8, chroma_pitch, divisors[1], coef, simd);
    encode_block(&sink, &bits, coef, &last_dc[1], dc[1], ac[1], level);
    fdct_quant(cr + mx * 8, chroma_pitch, divisors[1], coef, simd);
    encode_block(&sink, &bits, coef, &last_dc[2], dc[1], ac[1], level);
  }
}

// As encode_band, with the transforms two blocks at a time: the four luma blocks in two
// pairs, then Cb with Cr; the blocks are coded in the same order.
void Encoder::State::encode_band_avx2() {
  alignas(16) int16_t coef[6][64];
  for (int mx = 0; mx < luma_pitch / 16; mx++) {
    const uint8_t* yb = y + mx * 16;
    fdct_quant2_avx2(yb, yb + 8, luma_pitch, divisors[0], coef[0], coef[1]);
    fdct_quant2_avx2(yb + 8 * luma_pitch, yb + 8 * luma_pitch + 8, luma_pitch, divisors[0], coef[2], coef[3]);
    fdct_quant2_avx2(cb + mx * 8, cr + mx * 8, chroma_pitch, divisors[1], coef[4], coef[5]);
    for (int i = 0; i < 4; i++) encode_block(&sink, &bits, coef[i], &last_dc[0], dc[0], ac[0], level);
    encode_block(&sink, &bits, coef[4], &last_dc[1], dc[1], ac[1], level);
    encode_block(&sink, &bits, coef[5], &last_dc[2], dc[1], ac[1], level);
  }
}

Encoder::Encoder() = default;
Encoder::~Encoder() { deinit(); }

// Drops an unfinished image without writing anything more. Deleting null does nothing, so repeated
// calls are fine.
void Encoder::deinit() {
  delete state_;
  state_ = nullptr;
}

bool Encoder::init(OutputStream* stream, int width, int height, const Params& params) {
  // Runs before the checks, so after a failed init there is no old image left and the other calls
  // return false.
  deinit();
  // The frame header holds 16-bit sizes.
  if (!stream || width < 1 || height < 1 || width > 65535 || height > 65535) return false;
  State* s = new (std::nothrow) State;
  if (!s) return false;
  s->width = width, s->height = height;
  // Rounds up to whole MCUs: width 17 gives a luma pitch of 32 and a chroma pitch of 16.
  s->luma_pitch = (width + 15) / 16 * 16;
  s->chroma_pitch = s->luma_pitch / 2;
  if (!s->allocate()) {
    delete s;
    return false;
  }
  SimdLevel best = best_simd_level();
  // Takes the lower of the two levels, so a caller can hold the encoder back but not push it past
  // the processor.
  s->level = params.simd < best ? params.simd : best;
  s->simd = s->level != SimdLevel::None;
  s->weights = color_weights(params.order == ChannelOrder::RGBA);
  uint8_t luma_q[64], chroma_q[64];
  // The same scaled tables feed the divisors and the headers; a decoder multiplies by what the
  // headers say, so the two must agree.
  scale_quant(kLumaQuant, params.quality, luma_q);
  scale_quant(kChromaQuant, params.quality, chroma_q);
  make_divisors(luma_q, &s->divisors[0]);
  make_divisors(chroma_q, &s->divisors[1]);
  build_codes(kLumaDC, &s->dc[0]);
  build_codes(kLumaAC, &s->ac[0]);
  build_codes(kChromaDC, &s->dc[1]);
  build_codes(kChromaAC, &s->ac[1]);
  s->sink.reset(stream, s->out);
  write_headers(&s->sink, width, height, luma_q, chroma_q);
  // Set before the flush so that deinit can release s if the stream refuses the headers.
  state_ = s;
  if (!s->sink.flush()) {
    deinit();
    return false;
  }
  return true;
}

bool Encoder::process_scanline(const void* row) {
  State* s = state_;
  if (!s || !row || s->finished || s->rows_fed >= s->height || !s->sink.ok()) return false;
  s->feed(static_cast<const uint8_t*>(row));
  s->rows_fed++;
  // Rows are only buffered until a band fills, so a write failure may show up several rows after
  // the data that caused it.
  return s->sink.ok();
}

bool Encoder::finish() {
  State* s = state_;
  if (!s || s->finished) return false;
  // Set before any work, so a second call returns false and cannot append another ending.
  s->finished = true;
  // With height 20 and 18 rows fed, this adds two rows, and the next loop adds 12 more to fill the
  // second band.
  for (; s->rows_fed < s->height; s->rows_fed++) s->repeat_last_row();
  while (s->band_rows != 0) s->repeat_last_row();
  // The last partial byte must be out before the end marker, which has to start on a byte
  // boundary.
  flush_bits(&s->sink, &s->bits);
  write_end(&s->sink);
  return s->sink.flush();
}

}  // namespace kel::jpeg
