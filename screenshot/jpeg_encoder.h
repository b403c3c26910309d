// jpeg_encoder.h - kel's own baseline JFIF encoder: quality 50, 4:2:0, fed one row at a time.
#pragma once
#include <cstdint>

namespace kel::jpeg {

// Byte order of the 4-byte input pixels; alpha is ignored.
enum class ChannelOrder : int32_t { BGRA = 0, RGBA = 1 };

// Where the encoded bytes go.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual bool put_buf(const void* data, int len) = 0;
};

// Instruction sets the encoder can use; every level writes the same bytes.
enum class SimdLevel : int32_t { None = 0, SSE2 = 1, AVX2 = 2 };

struct Params {
  int32_t quality = 50;                     // the tables are the standard's examples at 50
  ChannelOrder order = ChannelOrder::RGBA;  // per image
  SimdLevel simd = SimdLevel::AVX2;         // the highest level allowed; the CPU may give less
};

// Whether this build has the SSE2 path.
bool simd_available();
// The highest level this build and this processor give (AVX2 is asked of the CPU at run time).
SimdLevel best_simd_level();

class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Starts an image of width x height 4-byte pixels and writes the headers. False when a
  // size is below 1, the working buffers cannot be had, or the sink fails.
  bool init(OutputStream* stream, int width, int height, const Params& params);
  // Feeds the next row (width * 4 bytes); bands of 16 rows are compressed as they fill.
  // False once a sink write failed, and for rows beyond the height.
  bool process_scanline(const void* row);
  // Compresses what is buffered (repeating the last row; rows never fed are the last row
  // repeated too, so the file is always whole) and writes the end of image.
  bool finish();
  // Releases the working buffers; also done by init.
  void deinit();

 private:
  struct State;
  State* state_ = nullptr;
};

}  // namespace kel::jpeg
