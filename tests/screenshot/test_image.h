// test_image.h - the test pattern, writing it in a pixel format, and decoding JPEG files back.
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

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // empty when the file is missing or not a whole JPEG
  Rgb At(int x, int y) const;
};
Decoded DecodeJpeg(const std::string& path);

// Peak signal-to-noise ratio of the decoded image against the pattern, in dB. Small test
// images are mostly cell edges, which quality 50 with 4:2:0 chroma blurs to about 25 dB; a
// wrong pitch, row or channel order falls far below the bar.
constexpr double kMinPsnr = 22;
double Psnr(const Decoded& image);
// Largest channel difference between the mean of a cell's inner half and its colour.
int CellError(const Decoded& image);

// True when the file exists and ends with the end-of-image marker.
bool JpegComplete(const std::string& path);

}  // namespace testimg
