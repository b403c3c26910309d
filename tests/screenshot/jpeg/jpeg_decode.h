// jpeg_decode.h - test helpers: encode into memory, decode with the system library, compare.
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

// Encodes a whole tightly packed 4-byte image; empty on any failure.
std::vector<uint8_t> encode(const std::vector<uint8_t>& px, int w, int h, ChannelOrder order,
                            bool simd, int quality = 50);

struct Decoded {
  bool ok = false;
  int width = 0, height = 0, components = 0;
  std::vector<uint8_t> rgb;
};
Decoded decode(const std::vector<uint8_t>& jpeg);

// PSNR over the three colour channels; byte 0 of px is compared with red unless bgr.
double psnr(const std::vector<uint8_t>& px, const Decoded& d, bool bgr = false);

}  // namespace kel::jpeg::testing
