// jpeg_bench.cpp - encodes a textured 1920x1080 RGBA frame with kel's encoder (SIMD and
// portable paths) and with the system's JPEG library, interleaved, and prints median
// Mpixel/s and ratios. The library's scalar code runs in a child process started with
// JSIMD_FORCENONE=1, interleaved there with kel's portable path.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include <jpeglib.h>

#include "screenshot/jpeg_encoder.h"
#include "test_image.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

class Memory : public kel::jpeg::OutputStream {
 public:
  bool put_buf(const void* data, int len) override {
    std::memcpy(buf + size, data, static_cast<size_t>(len));
    size += static_cast<size_t>(len);
    return true;
  }
  uint8_t* buf = nullptr;
  size_t size = 0;
};

struct Ours {
  kel::jpeg::Encoder enc;
  Memory out;
  std::vector<uint8_t> buf = std::vector<uint8_t>(16 << 20);
  size_t run(const std::vector<uint8_t>& px, bool simd) {
    out.buf = buf.data(), out.size = 0;
    kel::jpeg::Params p;
    p.simd = simd;
    if (!enc.init(&out, kWidth, kHeight, p)) std::abort();
    for (int y = 0; y < kHeight; y++) enc.process_scanline(&px[static_cast<size_t>(y) * kWidth * 4]);
    if (!enc.finish()) std::abort();
    return out.size;
  }
};

// The library with the settings our encoder has: RGBA in, quality 50, 4:2:0, standard tables,
// row by row into memory.
struct Library {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  unsigned char* mem;
  unsigned long cap = 16 << 20;
  Library() {
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    mem = static_cast<unsigned char*>(std::malloc(cap));
  }
  ~Library() { jpeg_destroy_compress(&c); }
  size_t run(const std::vector<uint8_t>& px) {
    unsigned long size = cap;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kWidth, c.image_height = kHeight;
    c.input_components = 4, c.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 50, TRUE);
    c.optimize_coding = FALSE;
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kHeight; y++) {
      JSAMPROW row = const_cast<JSAMPROW>(&px[static_cast<size_t>(y) * kWidth * 4]);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return size;
  }
};

template <class F>
double seconds(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double mpix(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return kWidth * kHeight / t[t.size() / 2] / 1e6;
}

// Runs this program again with the library's SIMD turned off; it prints two medians.
bool scalar_pair(int rounds, double* portable, double* library) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  std::string cmd = std::string("JSIMD_FORCENONE=1 '") + self + "' --scalar-pair " + std::to_string(rounds);
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  bool ok = std::fscanf(p, "%lf %lf", portable, library) == 2;
  pclose(p);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 31;
  const std::vector<uint8_t> px = kel::jpeg::testing::textured_rgba(kWidth, kHeight);
  if (argc >= 3 && std::strcmp(argv[1], "--scalar-pair") == 0) {
    rounds = std::atoi(argv[2]);
    Ours ours;
    Library lib;
    ours.run(px, false), lib.run(px);
    std::vector<double> portable, library;
    for (int i = 0; i < rounds; i++) {
      portable.push_back(seconds([&] { ours.run(px, false); }));
      library.push_back(seconds([&] { lib.run(px); }));
    }
    std::printf("%.3f %.3f\n", mpix(portable), mpix(library));
    return 0;
  }
  if (argc >= 2) rounds = std::max(3, std::atoi(argv[1]));

  Ours ours;
  Library lib;
  size_t sizes[3] = {ours.run(px, true), ours.run(px, false), lib.run(px)};  // warm up
  std::vector<double> simd, portable, library;
  for (int i = 0; i < rounds; i++) {
    simd.push_back(seconds([&] { ours.run(px, true); }));
    portable.push_back(seconds([&] { ours.run(px, false); }));
    library.push_back(seconds([&] { lib.run(px); }));
  }
  double s = mpix(simd), p = mpix(portable), l = mpix(library);
  double p2 = 0, ls = 0;
  bool pair = scalar_pair(rounds, &p2, &ls);
  std::printf("1920x1080 textured RGBA, quality 50, 4:2:0, %d rounds, median Mpixel/s\n", rounds);
  std::printf("  kel SIMD (%s)        %8.1f   %zu bytes\n", kel::jpeg::simd_available() ? "SSE2" : "none", s, sizes[0]);
  std::printf("  kel portable           %8.1f   %zu bytes\n", p, sizes[1]);
  std::printf("  library, its SIMD      %8.1f   %zu bytes\n", l, sizes[2]);
  std::printf("ratio kel SIMD / library SIMD: %.2f\n", s / l);
  if (!pair) {
    std::printf("library scalar run failed\n");
    return 1;
  }
  std::printf("child with JSIMD_FORCENONE=1:\n");
  std::printf("  kel portable           %8.1f\n", p2);
  std::printf("  library, scalar        %8.1f\n", ls);
  std::printf("ratio kel portable / library scalar: %.2f\n", p2 / ls);
  return 0;
}
