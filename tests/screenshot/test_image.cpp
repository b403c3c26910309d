// test_image.cpp - the test pictures, JPEG decoding through libjpeg, and PSNR.
#include "test_image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "tests/support/files.h"

namespace testimg {

// Makes source pictures and measures how well they survive JPEG compression. The cell pattern is a
// pure function of position and image size, so the comparisons can rebuild the expected colours
// from a decoded image's dimensions alone. Files are checked for a proper ending, read whole and
// decoded in memory to packed RGB, which the PSNR and cell checks then read. A failed decode
// travels on as an empty pixel vector, and each measure turns that into its worst score.
Rgb Pattern(int x, int y, int width, int height) {
  int cx = x * kCellsX / width, cy = y * kCellsY / height;
  return {30 + cx * 60, 30 + cy * 80, 220 - cx * 25 - cy * 25};
}

void Fill(uint8_t* bytes, int width, int height, int pitch, bool rgba) {
  for (int y = 0; y < height; ++y) {
    // Rows start pitch bytes apart, so any padding beyond width * 4 is left untouched.
    uint8_t* p = bytes + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; ++x, p += 4) {
      Rgb c = Pattern(x, y, width, height);
      p[0] = static_cast<uint8_t>(rgba ? c.r : c.b);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(rgba ? c.b : c.r);
      p[3] = 255;
    }
  }
}

// There is no bounds check: x and y must lie inside a decoded image.
Rgb Decoded::At(int x, int y) const {
  const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
  return {p[0], p[1], p[2]};
}

bool JpegComplete(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char tail[2] = {0, 0};
  // Seeking to two bytes before the end fails on a shorter file, which then counts as incomplete.
  bool ok = std::fseek(f, -2, SEEK_END) == 0 && std::fread(tail, 1, 2, f) == 2;
  std::fclose(f);
  return ok && tail[0] == 0xFF && tail[1] == 0xD9;
}

namespace {
// base has to stay the first member, because OnError casts libjpeg's pointer to it back to the
// whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};
// libjpeg requires error_exit not to return, and its default ends the process; the jump hands
// control back to Decode instead.
[[noreturn]] void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}
}  // namespace

Decoded Decode(const std::vector<uint8_t>& bytes) {
  Decoded out;
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;  // a warning (corrupt data) shows in ok below
  jpeg_create_decompress(&info);
  // Fatal errors in the calls below land here. The result is a fresh Decoded, so rows already read
  // are dropped.
  if (setjmp(errors.jump)) {  // a corrupt file
    jpeg_destroy_decompress(&info);
    return Decoded{};
  }
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Has to come after jpeg_read_header, which sets a default, and before jpeg_start_decompress,
  // which fixes the output format.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  // Counts the components stored in the file, so a grey JPEG gives 1 although rgb still holds
  // three bytes a pixel.
  out.components = info.num_components;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  out.ok = errors.base.num_warnings == 0;
  jpeg_destroy_decompress(&info);
  return out;
}

Decoded DecodeJpeg(const std::string& path) {
  // Checked first because libjpeg can carry on past a missing end and still deliver a picture.
  if (!JpegComplete(path)) return Decoded{};
  std::string bytes = kel::test::ReadFile(path);
  return Decode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

double Psnr(const std::vector<uint8_t>& px, const Decoded& image, bool bgr) {
  size_t n = static_cast<size_t>(image.width) * image.height;
  if (image.rgb.empty() || px.size() < n * 4) return 0;
  double se = 0;
  for (size_t i = 0; i < n; i++) {
    for (int c = 0; c < 3; c++) {
      double e = px[i * 4 + (bgr ? 2 - c : c)] - image.rgb[i * 3 + c];
      se += e * e;
    }
  }
  double mse = se / (3.0 * n);
  // Identical pixels would divide by zero, so they score 99. For scale, an error of 1 in every
  // channel gives about 48 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double Psnr(const Decoded& image) {
  std::vector<uint8_t> pattern(static_cast<size_t>(image.width) * image.height * 4);
  Fill(pattern.data(), image.width, image.height, image.width * 4, true);
  return Psnr(pattern, image);
}

std::vector<uint8_t> TexturedRgba(int w, int h, uint32_t seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  uint32_t r = seed;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // The generator steps once per pixel, even where a tile overwrites the noise, so one seed
      // and size give one noise sequence. The top two bits make noise -2 to 1.
      r = r * 1664525u + 1013904223u;
      int noise = static_cast<int>(r >> 30) - 2;
      double ripple = 20 * std::sin(x * 0.15) * std::cos(y * 0.12);
      int c[3] = {static_cast<int>(60 + 120.0 * x / w + ripple) + noise,
                  static_cast<int>(40 + 150.0 * y / h - ripple) + noise,
                  static_cast<int>(200 - 100.0 * (x + y) / (w + h) + ripple / 2) + noise};
      if ((x / 61 + y / 43) % 4 == 0) c[0] = 190, c[1] = 170, c[2] = 130;  // hard-edged tiles
      // Bars also darken the tiles: pixel (0, 0) is in both and becomes 114, 102, 78.
      if ((x * 3 + y * 5) % 397 < 60)                                      // dark diagonal bars
        for (int& v : c) v = v * 3 / 5;
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      for (int i = 0; i < 3; i++) p[i] = static_cast<uint8_t>(c[i] < 0 ? 0 : c[i] > 255 ? 255 : c[i]);
      p[3] = static_cast<uint8_t>(x * 7 + y);
    }
  }
  return px;
}

int CellError(const Decoded& image) {
  if (image.rgb.empty()) return 255;
  int w = image.width, h = image.height, worst = 0;
  for (int cy = 0; cy < kCellsY; ++cy)
    for (int cx = 0; cx < kCellsX; ++cx) {
      // the inner half of the cell, away from the edges the encoder blurs
      int x0 = (cx * w + kCellsX - 1) / kCellsX, x1 = ((cx + 1) * w + kCellsX - 1) / kCellsX;
      int y0 = (cy * h + kCellsY - 1) / kCellsY, y1 = ((cy + 1) * h + kCellsY - 1) / kCellsY;
      int ix0 = x0 + (x1 - x0) / 4, ix1 = x1 - (x1 - x0) / 4, iy0 = y0 + (y1 - y0) / 4, iy1 = y1 - (y1 - y0) / 4;
      long r = 0, g = 0, b = 0, n = 0;
      for (int y = iy0; y < iy1; ++y)
        for (int x = ix0; x < ix1; ++x, ++n) {
          Rgb c = image.At(x, y);
          r += c.r, g += c.g, b += c.b;
        }
      // An image with fewer pixels than cells along a side leaves some cells empty; skipping them
      // avoids dividing by zero.
      if (n == 0) continue;
      Rgb want = Pattern(x0, y0, w, h);
      worst = std::max(
          {worst, std::abs(int(r / n) - want.r), std::abs(int(g / n) - want.g), std::abs(int(b / n) - want.b)});
    }
  return worst;
}

}  // namespace testimg
