// test_image.h - the test pattern, writing it in a pixel format, and decoding JPEG files back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testimg {

struct Rgb {
  int r, g, b;
};

// Four flat quadrants (red, green, blue, grey) with a vertical stripe of a gradient, so both
// the colours and their positions can be checked.
Rgb Pattern(int x, int y, int width, int height);

// Writes the pattern into 4-byte pixels: byte order RGBA when rgba, else BGRA.
void Fill(uint8_t* bytes, int width, int height, int pitch, bool rgba);

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // empty when the file is missing or not a whole JPEG
  Rgb At(int x, int y) const;
};
Decoded DecodeJpeg(const std::string& path);

// Peak signal-to-noise ratio of the decoded image against the pattern, in dB.
double Psnr(const Decoded& image);
// Largest channel difference between the mean of a quadrant's inner part and its colour.
int QuadrantError(const Decoded& image);

// True when the file exists and ends with the end-of-image marker.
bool JpegComplete(const std::string& path);

}  // namespace testimg
