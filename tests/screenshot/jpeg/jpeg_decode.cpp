// jpeg_decode.cpp - test helpers: encode into memory, decode with the system library, compare.
#include "jpeg_decode.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>

#include <jpeglib.h>

namespace kel::jpeg::testing {

// Runs the encoder over a whole picture into a byte vector, decodes JPEG bytes to packed RGB
// through libjpeg, and scores the result against the source. An encoder step that fails leaves the
// caller with an empty vector. psnr takes its size from the Decoded, so px must hold at least that
// many 4-byte pixels.
std::vector<uint8_t> encode(const std::vector<uint8_t>& px, int w, int h, ChannelOrder order,
                            bool simd, int quality) {
  MemoryStream out;
  Encoder enc;
  Params p;
  p.order = order, p.simd = simd ? SimdLevel::SSE2 : SimdLevel::None, p.quality = quality;
  if (!enc.init(&out, w, h, p)) return {};
  for (int y = 0; y < h; y++)
    if (!enc.process_scanline(&px[static_cast<size_t>(y) * w * 4])) return {};
  if (!enc.finish()) return {};
  return out.bytes;
}

namespace {
struct ErrorJump {
  // Must stay the first member: on_error casts the jpeg_error_mgr pointer back to the whole
  // ErrorJump.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// libjpeg's default error_exit ends the process, and a replacement must not return, hence the
// jump.
void on_error(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); }
void quiet(j_common_ptr, int) {}
}  // namespace

Decoded decode(const std::vector<uint8_t>& jpeg) {
  Decoded d;
  jpeg_decompress_struct c;
  ErrorJump err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.emit_message = quiet;  // a warning (e.g. corrupt data) fails the check below
  int warnings = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return Decoded{};
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&c, TRUE);
  // Set after jpeg_read_header, which picks the default, and before jpeg_start_decompress, so rows
  // have the three bytes per pixel that rgb is sized for.
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  d.width = static_cast<int>(c.output_width), d.height = static_cast<int>(c.output_height);
  d.components = c.num_components;
  d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &d.rgb[static_cast<size_t>(c.output_scanline) * d.width * 3];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  warnings = static_cast<int>(err.mgr.num_warnings);
  jpeg_destroy_decompress(&c);
  d.ok = warnings == 0;
  return d;
}

double psnr(const std::vector<uint8_t>& px, const Decoded& d, bool bgr) {
  double se = 0;
  size_t n = static_cast<size_t>(d.width) * d.height;
  for (size_t i = 0; i < n; i++) {
    for (int c = 0; c < 3; c++) {
      // With bgr, red (c = 0) is read from byte 2 and blue from byte 0.
      int src = px[i * 4 + (bgr ? 2 - c : c)];
      double e = src - d.rgb[i * 3 + c];
      se += e * e;
    }
  }
  double mse = se / (3.0 * n);
  // Identical images would divide by zero, so they score 99. A mean squared error of 65.025 gives
  // 10 * log10(1000) = 30 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kel::jpeg::testing
