// encode_to_memory.h - the encoder run on a whole picture into memory, for the encoder tests.
#pragma once
#include <cstdint>
#include <vector>

#include "screenshot/jpeg_encoder.h"

namespace kel::jpeg::testing {

class MemoryStream : public OutputStream {
 public:
  bool put_buf(const void* data, int len) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + len);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// Encodes a whole tightly packed 4-byte image at the given level (or below, where the CPU has
// less); empty on any failure.
inline std::vector<uint8_t> encode(const std::vector<uint8_t>& px, int w, int h, ChannelOrder order, SimdLevel level,
                                   int quality = 50) {
  MemoryStream out;
  Encoder enc;
  Params p;
  p.order = order, p.simd = level, p.quality = quality;
  if (!enc.init(&out, w, h, p)) return {};
  for (int y = 0; y < h; y++)
    if (!enc.process_scanline(&px[static_cast<size_t>(y) * w * 4])) return {};
  if (!enc.finish()) return {};
  return out.bytes;
}

// Every level this build and processor can run, lowest first.
inline std::vector<SimdLevel> levels() {
  std::vector<SimdLevel> all;
  for (int l = 0; l <= static_cast<int>(best_simd_level()); l++) all.push_back(static_cast<SimdLevel>(l));
  return all;
}

inline const char* level_name(SimdLevel level) {
  return level == SimdLevel::None ? "portable" : level == SimdLevel::SSE2 ? "SSE2" : "AVX2";
}

}  // namespace kel::jpeg::testing
