// jpeg_known_bytes.cpp - the encoder in the Windows build writes the known bytes at every SIMD
// level this processor gives (the same check as the Linux encoder tests).
#include <cstdio>

#include "encode_to_memory.h"
#include "known_bytes.h"

int main() {
  using namespace kel::jpeg;
  using namespace kel::jpeg::testing;
  int failures = 0;
  for (const KnownImage& k : kKnownImages) {
    std::vector<uint8_t> px = known_picture(k.width, k.height);
    for (SimdLevel level : levels()) {
      std::vector<uint8_t> f = encode(px, k.width, k.height, k.order, level);
      bool ok = f.size() == k.size && fnv1a(f) == k.fnv;
      std::printf("%s %dx%d %s: %u bytes\n", ok ? "ok" : "FAIL", k.width, k.height, level_name(level),
                  static_cast<unsigned>(f.size()));
      failures += ok ? 0 : 1;
    }
  }
  return failures == 0 ? 0 : 1;
}
