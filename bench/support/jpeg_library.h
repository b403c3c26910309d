// jpeg_library.h - the system JPEG library compressing rows the way the JPEG benchmarks' baseline does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// Compresses height rows of 4-byte pixels, pitch bytes apart, into the destination already set on c:
// quality 50, standard tables, the fast integer DCT (the kind kel's encoder is), no optimized coding.
inline void CompressRows(jpeg_compress_struct& c, int width, int height, J_COLOR_SPACE space, const uint8_t* px,
                         size_t pitch) {
  c.image_width = static_cast<JDIMENSION>(width), c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 4, c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 50, TRUE);
  c.dct_method = JDCT_IFAST;
  c.optimize_coding = FALSE;
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < height; y++) {
    JSAMPROW row = const_cast<JSAMPROW>(px + static_cast<size_t>(y) * pitch);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
}
