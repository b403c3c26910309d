// known_bytes.h - pictures made from integers alone (the same pixels on every platform) and the
// size and FNV-1a hash of the file the encoder writes for each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "screenshot/jpeg_encoder.h"

namespace kel::jpeg::testing {

// Gradients, a blocky texture, noise and hard edges; the width leaves a tail that no SIMD
// step covers.
inline std::vector<uint8_t> known_picture(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  uint32_t r = 12345;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      r = r * 1664525u + 1013904223u;
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      int noise = static_cast<int>(r >> 28) - 8;
      int tile = ((x / 7) ^ (y / 5)) & 3;
      p[0] = static_cast<uint8_t>((x * 255 / w + noise + tile * 20) & 255);
      p[1] = static_cast<uint8_t>((y * 255 / h - noise + 40) & 255);
      p[2] = static_cast<uint8_t>(((x + y) % 64 < 32 ? 230 : 20) + noise / 2);
      p[3] = static_cast<uint8_t>(r >> 24);
    }
  return px;
}

inline uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

struct KnownImage {
  int width, height;
  ChannelOrder order;
  size_t size;
  uint64_t fnv;
};
constexpr KnownImage kKnownImages[] = {
    {333, 77, ChannelOrder::RGBA, 5597, 0xf364249bbccf6260ull},
    {64, 50, ChannelOrder::BGRA, 1334, 0x1a344b4853197bfbull},
};

}  // namespace kel::jpeg::testing
