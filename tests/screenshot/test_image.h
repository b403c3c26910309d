// test_image.h - the pictures the screenshot and encoder tests use, decoding JPEG back with the
// system's libjpeg, and comparing the result with what went in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testimg {

struct Rgb {
  int r, g, b;
};

// A grid of flat cells whose red grows to the right, green downwards and blue falls with both,
// so the colours, their positions and the red/blue order can all be checked.
constexpr int kCellsX = 4, kCellsY = 3;
Rgb Pattern(int x, int y, int width, int height);

// Writes the pattern into 4-byte pixels: byte order RGBA when rgba, else BGRA.
void Fill(uint8_t* bytes, int width, int height, int pitch, bool rgba);

// A frame like a game's, tightly packed RGBA: smooth gradients, a fine ripple texture, mild
// noise and flat tiles with hard edges; alpha varies (it must be ignored).
std::vector<uint8_t> TexturedRgba(int w, int h, uint32_t seed = 1);

struct Decoded {
  bool ok = false;  // decoded whole, without a warning
  int width = 0, height = 0, components = 0;
  std::vector<uint8_t> rgb;  // empty when the file is missing or not a whole JPEG
  Rgb At(int x, int y) const;
};
Decoded Decode(const std::vector<uint8_t>& jpeg);
Decoded DecodeJpeg(const std::string& path);

// Peak signal-to-noise ratio over the three colours, in dB, of a decoded image against the
// 4-byte pixels it was made from (byte 0 is red unless bgr); 0 when nothing was decoded.
double Psnr(const std::vector<uint8_t>& px, const Decoded& image, bool bgr = false);
// The same against the pattern. Small test images are mostly cell edges, which quality 50
// with 4:2:0 chroma blurs to about 25 dB; a wrong pitch, row or channel order falls far below.
constexpr double kMinPsnr = 22;
double Psnr(const Decoded& image);
// Largest channel difference between the mean of a cell's inner half and its colour.
int CellError(const Decoded& image);

// True when the file exists and ends with the end-of-image marker.
bool JpegComplete(const std::string& path);

}  // namespace testimg
