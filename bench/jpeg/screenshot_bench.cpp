// screenshot_bench.cpp - a screenshot the way a game takes one: the built libkel.so loaded by
// path, a Direct3D 11 device (a stand-in that keeps its pixels in memory) handed to it, a request,
// then the render events. Timed: the end-draw events that encode the frame and write its file,
// against the system's JPEG library writing the same mapped rows to a file of its own (fast
// integer DCT, its best SIMD, as kel picks its own), interleaved round by round.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench_rounds.h"
#include "fixtures/screenshot/d3d_fakes.h"
#include "fixtures/screenshot/test_image.h"
#include "jpeg_library.h"
#include "kel_library.h"

namespace {

enum Events { kInit = 1, kBegin = 2, kEnd = 3 };

struct Kel {
  KelLibrary lib{KEL_LIBRARY_PATH};
  void (*SetDevice)(void*, int32_t, int32_t) = lib.Get<void (*)(void*, int32_t, int32_t)>("UnitySetGraphicsDevice");
  void (*Setups)(int32_t, int32_t, int32_t, int32_t, int32_t,
                 const char*) = lib.Get<void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, const char*)>("Setups");
  void (*SetEventId)(int32_t, int32_t, int32_t, int32_t,
                     int32_t) = lib.Get<void (*)(int32_t, int32_t, int32_t, int32_t, int32_t)>("SetEventId");
  void (*RenderEvent)(int32_t) = lib.Get<void (*)(int32_t)>("UnityRenderEvent");
  bool (*ScreenshotSuccess)(const char*) = lib.Get<bool (*)(const char*)>("ScreenshotSuccess");
};

// One w x h frame on the stand-in device, screenshots of it through the exports.
struct Game {
  Kel& kel;
  fakes::Device11 device;
  std::string dir;
  int w, h, fw;
  Game(Kel& k, const std::string& folder, int width, int height, int slices)
      : kel(k), dir(folder), w(width), h(height), fw(slices) {
    fakes::Texture11* target = device.MakeTarget(w, h, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
    std::vector<uint8_t> px = testimg::TexturedRgba(w, h);
    target->pixels.bytes.assign(px.begin(), px.end());
  }
  void Start() {
    kel.SetDevice(&device, 2, 0);
    kel.Setups(w, h, 0, 0, fw, dir.c_str());
    kel.SetEventId(kInit, kBegin, kEnd, 0, 0);
    kel.RenderEvent(kInit);
  }
  // Nanoseconds in the end-draws that encode; the slowest one into *worst.
  double Shot(double* worst) {
    if (!kel.ScreenshotSuccess("shot")) std::abort();
    kel.RenderEvent(kEnd);    // capture
    kel.RenderEvent(kBegin);  // copy to the staging texture
    double total = 0;
    *worst = 0;
    for (int slice = 0; slice < fw; ++slice) {
      double t0 = NowNanos();
      kel.RenderEvent(kEnd);
      double t = NowNanos() - t0;
      total += t;
      if (t > *worst) *worst = t;
      kel.RenderEvent(kBegin);
    }
    // The worker still holds the last staging texture; the older copies can go.
    if (device.textures.size() > 2) device.textures.erase(device.textures.begin() + 1, device.textures.end() - 1);
    return total;
  }
  const fakes::Pixels& Staging() { return device.textures.back()->pixels; }
};

// The library writing the same rows (at the staging texture's pitch) into a file.
double LibraryShot(const fakes::Pixels& px, const std::string& path) {
  double t0 = NowNanos();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  CompressRows(c, px.width, px.height, JCS_EXT_RGBA, px.bytes.data(), px.pitch);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return NowNanos() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc >= 2 ? std::max(3, std::atoi(argv[1])) : 15;
  char templ[] = "/tmp/kel-shot-bench-XXXXXX";
  if (!mkdtemp(templ)) return 2;
  std::string dir = std::string(templ) + "/";
  Kel kel;
  std::printf("screenshots through the exports, files into %s, %d interleaved rounds, medians\n", templ, rounds);
  struct Shape {
    int w, h, fw;
  } shapes[] = {{1920, 1080, 1}, {1920, 1080, 4}, {2560, 1440, 4}};
  for (const Shape& s : shapes) {
    Game game(kel, dir, s.w, s.h, s.fw);
    game.Start();
    std::vector<double> worst;
    double worstNs = 0;
    std::vector<BenchCase> cases;
    cases.push_back({"kel, " + std::to_string(s.w) + "x" + std::to_string(s.h) + " in " + std::to_string(s.fw) +
                         " end-draws (ns, all of them)",
                     [&] {
                       double t = game.Shot(&worstNs);
                       worst.push_back(worstNs);
                       return t;
                     },
                     {}});
    cases.push_back(
        {"library, same rows into a file", [&] { return LibraryShot(game.Staging(), dir + "lib.jpg"); }, {}});
    RunRounds(cases, rounds);
    std::printf("  slowest end-draw: median %.2f ms\n", Median(worst) / 1e6);
    std::string what = "screenshot " + std::to_string(s.w) + "x" + std::to_string(s.h) + " fw " + std::to_string(s.fw) +
                       " kel speed / library";
    Goal(what.c_str(), RatioMedian(cases[1], cases[0]), ">=", 1.0);
    kel.SetDevice(nullptr, 2, 1);  // this device goes: no controller may keep it
    kel.RenderEvent(kInit);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
