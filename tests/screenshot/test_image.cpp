// test_image.cpp - the test pattern and JPEG decoding through libjpeg.
#include "test_image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace testimg {

Rgb Pattern(int x, int y, int width, int height) {
  int cx = x * kCellsX / width, cy = y * kCellsY / height;
  return {30 + cx * 60, 30 + cy * 80, 220 - cx * 25 - cy * 25};
}

void Fill(uint8_t* bytes, int width, int height, int pitch, bool rgba) {
  for (int y = 0; y < height; ++y) {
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

Rgb Decoded::At(int x, int y) const {
  const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
  return {p[0], p[1], p[2]};
}

bool JpegComplete(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char tail[2] = {0, 0};
  bool ok = std::fseek(f, -2, SEEK_END) == 0 && std::fread(tail, 1, 2, f) == 2;
  std::fclose(f);
  return ok && tail[0] == 0xFF && tail[1] == 0xD9;
}

namespace {
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};
[[noreturn]] void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void OnMessage(j_common_ptr, int) {}
}  // namespace

Decoded DecodeJpeg(const std::string& path) {
  Decoded out;
  if (!JpegComplete(path)) return out;
  std::vector<unsigned char> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;
  jpeg_create_decompress(&info);
  if (setjmp(errors.jump)) {  // a corrupt file
    jpeg_destroy_decompress(&info);
    return Decoded{};
  }
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

double Psnr(const Decoded& image) {
  if (image.rgb.empty()) return 0;
  double sum = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      Rgb a = image.At(x, y), b = Pattern(x, y, image.width, image.height);
      sum += (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
    }
  double mse = sum / (3.0 * image.width * image.height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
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
      if (n == 0) continue;
      Rgb want = Pattern(x0, y0, w, h);
      worst = std::max({worst, std::abs(int(r / n) - want.r), std::abs(int(g / n) - want.g),
                        std::abs(int(b / n) - want.b)});
    }
  return worst;
}

}  // namespace testimg
