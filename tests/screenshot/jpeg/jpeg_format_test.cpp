// jpeg_format_test.cpp - the byte layout of the output: markers, frame, scan and tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "encode_to_memory.h"
#include "fixtures/screenshot/test_image.h"

namespace kel::jpeg::testing {
namespace {

// Checks encoder output at the byte level. The parser cuts a file into segments kept in file
// order, and the tests compare their bodies by index with literal bytes or with tables taken from
// libjpeg. Two helpers turn the library's in-memory tables into the order a file stores them in.
// The indices are fixed, so a change in marker order shifts what each comparison looks at.
struct Segment {
  uint8_t marker;
  std::vector<uint8_t> body;  // without the length field
};

// Splits a file into its segments; the entropy-coded data after SOS must end exactly at an
// EOI that ends the file.
bool parse(const std::vector<uint8_t>& f, std::vector<Segment>* out) {
  if (f.size() < 4 || f[0] != 0xff || f[1] != 0xd8) return false;
  out->push_back({0xd8, {}});
  size_t i = 2;
  while (i + 4 <= f.size()) {
    if (f[i] != 0xff) return false;
    uint8_t m = f[i + 1];
    // The big-endian length counts its own two bytes but not the marker: the 14-byte JFIF body has
    // len 16, and i moves on by 18.
    size_t len = f[i + 2] << 8 | f[i + 3];
    if (len < 2 || i + 2 + len > f.size()) return false;
    out->push_back({m, std::vector<uint8_t>(f.begin() + i + 4, f.begin() + i + 2 + len)});
    i += 2 + len;
    if (m != 0xda) continue;
    // Entropy-coded data carries no length, so it is scanned for 0xff. A marker other than the
    // closing EOI fails, restart markers included.
    for (; i + 1 < f.size(); i++) {
      if (f[i] != 0xff) continue;
      if (f[i + 1] == 0x00) {
        i++;
        continue;
      }  // a stuffed data byte
      if (f[i + 1] != 0xd9 || i + 2 != f.size()) return false;
      out->push_back({0xd9, {}});
      return true;
    }
    return false;
  }
  return false;
}

// Zigzag order walked along the anti-diagonals, for comparing tables with the library's.
std::vector<int> zigzag() {
  std::vector<int> z;
  for (int s = 0; s < 15; s++) {
    for (int k = 0; k <= s; k++) {
      // Odd diagonals run down and even ones up, so the walk starts 0, 1, 8, 16, 9, 2.
      int r = s % 2 ? k : s - k, c = s - r;
      if (r < 8 && c < 8) z.push_back(r * 8 + c);
    }
  }
  return z;
}

// The library's defaults for baseline colour output at a quality.
struct Reference {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The colour space must be set before jpeg_set_defaults, which reads it. c.err points into this
  // object, so an instance must stay where it was built.
  explicit Reference(int quality) {
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
  }
  ~Reference() { jpeg_destroy_compress(&c); }
};

// bits[0] is unused, so the counts start at 1; their sum n is the number of huffval entries in
// use.
std::vector<uint8_t> huffman_body(int cls, int id, const JHUFF_TBL* t) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(cls << 4 | id)};
  int n = 0;
  for (int i = 1; i <= 16; i++) b.push_back(t->bits[i]), n += t->bits[i];
  b.insert(b.end(), t->huffval, t->huffval + n);
  return b;
}

TEST(JpegFormat, MarkersFrameScanAndStandardTables) {
  const int w = 35, h = 21;
  std::vector<uint8_t> f = encode(testimg::TexturedRgba(w, h), w, h, ChannelOrder::RGBA, SimdLevel::AVX2);
  std::vector<Segment> seg;
  ASSERT_TRUE(parse(f, &seg));
  std::vector<uint8_t> markers;
  for (const Segment& s : seg) markers.push_back(s.marker);
  EXPECT_EQ(markers, (std::vector<uint8_t>{0xd8, 0xe0, 0xdb, 0xdb, 0xc0, 0xc4, 0xc4, 0xc4, 0xc4, 0xda, 0xd9}));
  ASSERT_EQ(seg.size(), 11u);
  EXPECT_EQ(seg[1].body, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  // Both sizes fit one byte, hence the zero high bytes; 0x22 against 0x11 is 4:2:0 sampling.
  EXPECT_EQ(seg[4].body, (std::vector<uint8_t>{8, 0, h, 0, w, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  EXPECT_EQ(seg[9].body, (std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));

  Reference ref(50);
  EXPECT_EQ(seg[5].body, huffman_body(0, 0, ref.c.dc_huff_tbl_ptrs[0]));
  EXPECT_EQ(seg[6].body, huffman_body(1, 0, ref.c.ac_huff_tbl_ptrs[0]));
  EXPECT_EQ(seg[7].body, huffman_body(0, 1, ref.c.dc_huff_tbl_ptrs[1]));
  EXPECT_EQ(seg[8].body, huffman_body(1, 1, ref.c.ac_huff_tbl_ptrs[1]));
  // At quality 50 the quantisers are the example tables themselves.
  EXPECT_EQ(std::vector<uint8_t>(seg[2].body.begin(), seg[2].body.begin() + 9),
            (std::vector<uint8_t>{0, 16, 11, 12, 14, 12, 10, 16, 14}));
  EXPECT_EQ(std::vector<uint8_t>(seg[3].body.begin(), seg[3].body.begin() + 9),
            (std::vector<uint8_t>{1, 17, 18, 18, 24, 21, 24, 47, 26}));
}

TEST(JpegFormat, QuantisersFollowTheUsualQualityScaling) {
  const std::vector<int> zz = zigzag();
  ASSERT_EQ(zz.size(), 64u);
  for (int quality : {50, 1, 10, 75, 90, 100}) {
    SCOPED_TRACE(quality);
    std::vector<uint8_t> f = encode(testimg::TexturedRgba(8, 8), 8, 8, ChannelOrder::RGBA, SimdLevel::AVX2, quality);
    std::vector<Segment> seg;
    ASSERT_TRUE(parse(f, &seg));
    Reference ref(quality);
    for (int t = 0; t < 2; t++) {
      std::vector<uint8_t> want = {static_cast<uint8_t>(t)};
      // quantval is in natural order, the file in zigzag order. Forced baseline caps entries at
      // 255, so the cast loses nothing: at quality 1 the first luma step, 16, scales to 800 and is
      // stored as 255.
      for (int k = 0; k < 64; k++) want.push_back(static_cast<uint8_t>(ref.c.quant_tbl_ptrs[t]->quantval[zz[k]]));
      EXPECT_EQ(seg[2 + t].body, want);
    }
    testimg::Decoded d = testimg::Decode(f);
    EXPECT_TRUE(d.ok);
  }
}

}  // namespace
}  // namespace kel::jpeg::testing
