// test_image.h - generated RGBA pictures with texture and hard edges, for tests and benchmarks.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace kel::jpeg::testing {

// Smooth gradients, a fine ripple texture, mild noise and a few flat rectangles with hard
// edges; red in byte 0, alpha varying (it must be ignored).
inline std::vector<uint8_t> textured_rgba(int w, int h, uint32_t seed = 1) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  uint32_t r = seed;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      r = r * 1664525u + 1013904223u;
      int noise = static_cast<int>(r >> 30) - 2;
      double ripple = 20 * std::sin(x * 0.15) * std::cos(y * 0.12);
      int c[3] = {static_cast<int>(60 + 120.0 * x / w + ripple) + noise,
                  static_cast<int>(40 + 150.0 * y / h - ripple) + noise,
                  static_cast<int>(200 - 100.0 * (x + y) / (w + h) + ripple / 2) + noise};
      if ((x / 61 + y / 43) % 4 == 0) c[0] = 190, c[1] = 170, c[2] = 130;  // hard-edged tiles
      if ((x * 3 + y * 5) % 397 < 60)                                       // dark diagonal bars
        for (int& v : c) v = v * 3 / 5;
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      for (int i = 0; i < 3; i++) p[i] = static_cast<uint8_t>(c[i] < 0 ? 0 : c[i] > 255 ? 255 : c[i]);
      p[3] = static_cast<uint8_t>(x * 7 + y);
    }
  }
  return px;
}

}  // namespace kel::jpeg::testing
