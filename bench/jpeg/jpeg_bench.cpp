// jpeg_bench.cpp - kel's screenshot encoder against the system's JPEG library on the same work:
// textured game-sized frames (1920x1080 RGBA as Direct3D 11 hands them, 2560x1440 BGRA as
// Direct3D 9 does), quality 50, 4:2:0, standard tables, row by row into memory,
// the library on its fast integer DCT (the kind kel's is). Each SIMD level is compared with the
// library held to the same level: its SIMD choice is fixed by its environment at start-up, so
// every level runs in a child process of its own (JSIMD_FORCESSE2=1, JSIMD_FORCENONE=1), kel
// and the library interleaved round by round there.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench_rounds.h"
#include "child_number.h"
#include "fixtures/screenshot/test_image.h"
#include "jpeg_library.h"
#include "screenshot/jpeg_encoder.h"

namespace {

struct Shape {
  int width, height;
  kel::jpeg::ChannelOrder order;
  const char* name;
};
constexpr Shape kShapes[] = {{1920, 1080, kel::jpeg::ChannelOrder::RGBA, "1920x1080 RGBA"},
                             {2560, 1440, kel::jpeg::ChannelOrder::BGRA, "2560x1440 BGRA"}};

class Memory : public kel::jpeg::OutputStream {
 public:
  bool put_buf(const void* data, int len) override {
    std::memcpy(buf.data() + size, data, static_cast<size_t>(len));
    size += static_cast<size_t>(len);
    return true;
  }
  std::vector<uint8_t> buf = std::vector<uint8_t>(16 << 20);
  size_t size = 0;
};

struct Ours {
  kel::jpeg::Encoder enc;
  Memory out;
  kel::jpeg::Params params;
  Shape shape;
  Ours(kel::jpeg::SimdLevel level, const Shape& s) : shape(s) { params.simd = level, params.order = s.order; }
  size_t run(const std::vector<uint8_t>& px) {
    out.size = 0;
    if (!enc.init(&out, shape.width, shape.height, params)) std::abort();
    for (int y = 0; y < shape.height; y++) enc.process_scanline(&px[static_cast<size_t>(y) * shape.width * 4]);
    if (!enc.finish()) std::abort();
    return out.size;
  }
};

struct Library {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  unsigned char* mem;
  unsigned long cap = 16 << 20;
  Shape shape;
  explicit Library(const Shape& s) : shape(s) {
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    mem = static_cast<unsigned char*>(std::malloc(cap));
  }
  ~Library() { jpeg_destroy_compress(&c); }
  size_t run(const std::vector<uint8_t>& px) {
    unsigned long size = cap;
    jpeg_mem_dest(&c, &mem, &size);
    CompressRows(c, shape.width, shape.height,
                 shape.order == kel::jpeg::ChannelOrder::RGBA ? JCS_EXT_RGBA : JCS_EXT_BGRA, px.data(),
                 static_cast<size_t>(shape.width) * 4);
    return size;
  }
};

const char* LevelName(kel::jpeg::SimdLevel level) {
  switch (level) {
    case kel::jpeg::SimdLevel::None:
      return "portable";
    case kel::jpeg::SimdLevel::SSE2:
      return "SSE2";
    default:
      return "AVX2";
  }
}

// kel at one level against the library as its environment set it, on every shape; prints
// medians and the goal for each (goals are reported, never turned into a failure).
void Compare(kel::jpeg::SimdLevel level, const char* libraryLevel, int rounds, bool goal) {
  for (const Shape& shape : kShapes) {
    const std::vector<uint8_t> px = testimg::TexturedRgba(shape.width, shape.height);
    Ours ours(level, shape);
    Library lib(shape);
    size_t kelBytes = ours.run(px), libBytes = lib.run(px);
    std::vector<BenchCase> cases;
    cases.push_back({std::string("kel ") + LevelName(level) + ", " + shape.name + " (ns per frame)",
                     [&] {
                       double t0 = NowNanos();
                       ours.run(px);
                       return NowNanos() - t0;
                     },
                     {}});
    cases.push_back({std::string("library ") + libraryLevel + ", fast integer DCT",
                     [&] {
                       double t0 = NowNanos();
                       lib.run(px);
                       return NowNanos() - t0;
                     },
                     {}});
    RunRounds(cases, rounds);
    double pixels = double(shape.width) * shape.height;
    double speed = RatioMedian(cases[1], cases[0]);  // library time / kel time
    std::printf("  %.1f vs %.1f Mpixel/s, %zu vs %zu bytes\n", pixels / Median(cases[0].samples) * 1e3,
                pixels / Median(cases[1].samples) * 1e3, kelBytes, libBytes);
    std::string what =
        std::string("jpeg ") + shape.name + " kel " + LevelName(level) + " speed / library " + libraryLevel;
    if (goal) Goal(what.c_str(), speed, ">=", 1.0);
    else std::printf("ratio %s: %.3f\n", what.c_str(), speed);
  }
}

// Runs this program again with env set for the library; its output is passed through.
bool Child(const char* env, const char* mode, int rounds) {
  const std::string self = SelfPath();
  if (self.empty()) return false;
  std::string cmd = std::string(env) + " '" + self + "' " + mode + " " + std::to_string(rounds);
  std::fflush(stdout);
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using kel::jpeg::SimdLevel;
  if (argc >= 3 && std::strcmp(argv[1], "--sse2") == 0) {
    Compare(SimdLevel::SSE2, "SSE2", std::atoi(argv[2]), true);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--none") == 0) {
    Compare(SimdLevel::None, "scalar", std::atoi(argv[2]), false);
    return 0;
  }
  int rounds = argc >= 2 ? std::max(3, std::atoi(argv[1])) : 21;
  std::printf("textured frames, quality 50, 4:2:0, %d interleaved rounds, medians\n", rounds);
  bool ok = true;
  if (kel::jpeg::best_simd_level() == SimdLevel::AVX2) {
    std::printf("-- AVX2: kel's own path against the library's (its default on this CPU)\n");
    Compare(SimdLevel::AVX2, "AVX2", rounds, true);
  } else {
    std::printf("-- AVX2: this CPU has none; skipped\n");
  }
  std::printf("-- SSE2 (the library with JSIMD_FORCESSE2=1)\n");
  ok &= Child("JSIMD_FORCESSE2=1", "--sse2", rounds);
  std::printf("-- portable (the library with JSIMD_FORCENONE=1)\n");
  ok &= Child("JSIMD_FORCENONE=1", "--none", rounds);
  return ok ? 0 : 1;
}
