// jpeg_encoder_test.cpp - the encoder's output decoded and compared with its input, both paths.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "encode_to_memory.h"
#include "fixtures/files.h"
#include "fixtures/screenshot/test_image.h"
#include "known_bytes.h"
#include "screenshot/jpeg_cfile_stream.h"
#include "tests/support/case_paths.h"

namespace kel::jpeg::testing {
namespace {

// A gentle picture: decoded well at quality 50 at any size, so a bad edge shows.
std::vector<uint8_t> smooth_rgba(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(200 - 3 * x % 120), p[1] = static_cast<uint8_t>(60 + 2 * y % 120);
      p[2] = static_cast<uint8_t>(90 + (x + y) % 60), p[3] = 0;
    }
  return px;
}

std::vector<uint8_t> swap_red_blue(std::vector<uint8_t> px) {
  for (size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return px;
}

TEST(JpegRoundTrip, TexturedImageKeepsItsDetail) {
  const int w = 320, h = 240;
  std::vector<uint8_t> px = testimg::TexturedRgba(w, h);
  std::vector<uint8_t> first;
  for (SimdLevel level : levels()) {
    SCOPED_TRACE(level_name(level));
    std::vector<uint8_t> f = encode(px, w, h, ChannelOrder::RGBA, level);
    testimg::Decoded d = testimg::Decode(f);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.components, 3);
    double db = testimg::Psnr(px, d);
    std::printf("PSNR %s: %.2f dB, %zu bytes\n", level_name(level), db, f.size());
    EXPECT_GE(db, 30.0);
    // The two paths compute the same integers.
    if (first.empty()) first = f;
    EXPECT_EQ(f, first);
  }
}

// Full-swing noise and checkerboards drive the transform and the coder to their extremes;
// a lane overflow or a stuffing slip would make the paths differ or the data corrupt.
TEST(JpegRoundTrip, PathsAgreeOnExtremeImages) {
  const int w = 64, h = 48;
  std::vector<uint8_t> noise(w * h * 4), checker(w * h * 4);
  uint32_t r = 7;
  for (size_t i = 0; i < noise.size(); i++) {
    r = r * 1103515245u + 12345u;
    noise[i] = (r >> 16) & 1 ? 255 : 0;
    size_t px = i / 4;
    checker[i] = ((px % w) + (px / w)) % 2 ? 255 : 0;
  }
  for (const std::vector<uint8_t>* img : {&noise, &checker}) {
    for (int quality : {50, 100, 1}) {
      std::vector<uint8_t> a = encode(*img, w, h, ChannelOrder::RGBA, SimdLevel::None, quality);
      ASSERT_TRUE(testimg::Decode(a).ok) << quality;
      for (SimdLevel level : levels()) {
        EXPECT_EQ(encode(*img, w, h, ChannelOrder::RGBA, level, quality), a) << quality << " " << level_name(level);
      }
    }
  }
}

// The bytes every level writes are the ones the encoder has always written, on every platform
// (the Windows builds run the same check under Wine).
TEST(JpegRoundTrip, EveryLevelWritesTheKnownBytes) {
  for (const KnownImage& k : kKnownImages) {
    std::vector<uint8_t> px = known_picture(k.width, k.height);
    for (SimdLevel level : levels()) {
      std::vector<uint8_t> f = encode(px, k.width, k.height, k.order, level);
      EXPECT_EQ(f.size(), k.size) << k.width << "x" << k.height << " " << level_name(level);
      EXPECT_EQ(fnv1a(f), k.fnv) << k.width << "x" << k.height << " " << level_name(level);
    }
  }
}

TEST(JpegRoundTrip, OddSizesKeepEdgesClean) {
  const int sizes[][2] = {{1, 1}, {17, 9}, {9, 17}, {2, 3}, {31, 33}, {16, 16}, {15, 17}, {47, 1}, {1, 40}};
  for (const auto& s : sizes) {
    int w = s[0], h = s[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<uint8_t> px = smooth_rgba(w, h);
    std::vector<uint8_t> first;
    for (SimdLevel level : levels()) {
      std::vector<uint8_t> f = encode(px, w, h, ChannelOrder::RGBA, level);
      testimg::Decoded d = testimg::Decode(f);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.width, w);
      EXPECT_EQ(d.height, h);
      EXPECT_GE(testimg::Psnr(px, d), 30.0);
      if (first.empty()) first = f;
      EXPECT_EQ(f, first);
    }
  }
}

TEST(JpegChannelOrder, RedAndBlueComeOutWhereTheyWere) {
  const int w = 64, h = 32;
  std::vector<uint8_t> rgba(w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &rgba[(y * w + x) * 4];
      p[0] = x < w / 2 ? 250 : 10, p[1] = 20, p[2] = x < w / 2 ? 10 : 250, p[3] = 255;
    }
  std::vector<uint8_t> bgra = swap_red_blue(rgba);
  for (SimdLevel level : levels()) {
    for (bool bgr : {false, true}) {
      SCOPED_TRACE(std::string(level_name(level)) + (bgr ? " BGRA" : " RGBA"));
      testimg::Decoded d =
          testimg::Decode(encode(bgr ? bgra : rgba, w, h, bgr ? ChannelOrder::BGRA : ChannelOrder::RGBA, level));
      ASSERT_TRUE(d.ok);
      const uint8_t* left = &d.rgb[(16 * w + 8) * 3];
      const uint8_t* right = &d.rgb[(16 * w + 56) * 3];
      EXPECT_GT(left[0], 220);
      EXPECT_LT(left[2], 40);
      EXPECT_LT(right[0], 40);
      EXPECT_GT(right[2], 220);
      EXPECT_NEAR(left[1], 20, 20);
    }
  }
}

// Accepts a number of writes, then fails every one.
class FailingStream : public OutputStream {
 public:
  explicit FailingStream(int good) : good_(good) {}
  bool put_buf(const void*, int) override { return calls_++ < good_; }
  int calls_ = 0;

 private:
  int good_;
};

TEST(JpegSink, FailedWritesAreReported) {
  Encoder enc;
  FailingStream none(0);
  EXPECT_FALSE(enc.init(&none, 8, 8, Params{}));  // the headers cannot be written

  // Noise fills the output buffer many times over, so rows start failing mid-image.
  const int w = 512, h = 512;
  std::vector<uint8_t> px = testimg::TexturedRgba(w, h);
  for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>(px[i] ^ (i * 2654435761u >> 13));
  FailingStream one(1);
  ASSERT_TRUE(enc.init(&one, w, h, Params{}));
  int failed_at = -1;
  for (int y = 0; y < h && failed_at < 0; y++)
    if (!enc.process_scanline(&px[y * w * 4])) failed_at = y;
  EXPECT_GE(failed_at, 0);
  if (failed_at >= 0) {
    EXPECT_FALSE(enc.process_scanline(&px[failed_at * w * 4]));
  }
  EXPECT_FALSE(enc.finish());
  int calls = one.calls_;

  // A small image whose only data write comes at the end.
  FailingStream again(1);
  ASSERT_TRUE(enc.init(&again, 8, 8, Params{}));
  for (int y = 0; y < 8; y++) EXPECT_TRUE(enc.process_scanline(&px[y * w * 4]));
  EXPECT_FALSE(enc.finish());
  EXPECT_GT(calls, 1);
}

TEST(JpegSink, FileStreamTracksSuccess) {
  cfile_stream s;
  EXPECT_FALSE(s.open("/nonexistent-dir/x.jpg"));
  EXPECT_FALSE(s.success());
  EXPECT_FALSE(s.put_buf("ab", 2));

  std::string path = kel::test::TempPath("stream.bin");
  ASSERT_TRUE(s.open(path.c_str()));
  EXPECT_TRUE(s.put_buf("abc", 3));
  EXPECT_TRUE(s.close());
  EXPECT_TRUE(s.success());
  EXPECT_FALSE(s.is_open());
  EXPECT_EQ(kel::test::ReadFile(path), "abc");
  std::remove(path.c_str());

  // A full device: the write or the close fails, and the flag stays down.
  if (s.open("/dev/full")) {
    std::vector<char> big(1 << 17, 'x');
    s.put_buf(big.data(), static_cast<int>(big.size()));
    EXPECT_FALSE(s.close());
    EXPECT_FALSE(s.success());
    EXPECT_FALSE(s.put_buf("a", 1));
  }
}

TEST(JpegEncoder, RefusesBadSizesAndMisuse) {
  MemoryStream out;
  Encoder enc;
  const int bad[][2] = {{0, 8}, {8, 0}, {-1, 8}, {8, -5}, {65536, 8}};
  for (const auto& s : bad) EXPECT_FALSE(enc.init(&out, s[0], s[1], Params{})) << s[0] << "x" << s[1];
  EXPECT_TRUE(out.bytes.empty());
  EXPECT_FALSE(enc.init(nullptr, 8, 8, Params{}));
  uint8_t row[4 * 4] = {};
  EXPECT_FALSE(enc.process_scanline(row));  // not started
  EXPECT_FALSE(enc.finish());

  ASSERT_TRUE(enc.init(&out, 4, 2, Params{}));
  EXPECT_TRUE(enc.process_scanline(row));
  EXPECT_TRUE(enc.process_scanline(row));
  EXPECT_FALSE(enc.process_scanline(row));  // beyond the height
  EXPECT_TRUE(enc.finish());
  EXPECT_FALSE(enc.finish());
  EXPECT_FALSE(enc.process_scanline(row));
}

TEST(JpegEncoder, EarlyFinishStillMakesAWholeImage) {
  const int w = 40, h = 37;
  std::vector<uint8_t> px = smooth_rgba(w, h);
  MemoryStream out;
  Encoder enc;
  ASSERT_TRUE(enc.init(&out, w, h, Params{}));
  for (int y = 0; y < 20; y++) ASSERT_TRUE(enc.process_scanline(&px[y * w * 4]));
  EXPECT_TRUE(enc.finish());
  testimg::Decoded d = testimg::Decode(out.bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.height, h);
  // The missing rows repeat row 19.
  int a = d.rgb[(19 * w + 10) * 3], b = d.rgb[(36 * w + 10) * 3];
  EXPECT_NEAR(a, b, 12);
}

}  // namespace
}  // namespace kel::jpeg::testing
