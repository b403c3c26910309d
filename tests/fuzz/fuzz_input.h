// fuzz_input.h - turns fuzzer bytes into hostile export arguments: strings, numbers and paths.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kel::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  // Mostly small or special values: those are where the edges are.
  int32_t Int() {
    static const int32_t special[] = {0, 1, -1, 2, 30, 100, 255, 256, 1000, 4095, 65535, 65536,
                                      std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max() - 1, -2, 3, 7};
    uint8_t b = Byte();
    if (b < 128) return int32_t(b) - 16;
    if (b < 224) return special[b % (sizeof special / sizeof *special)];
    return int32_t(U32());
  }
  int64_t Int64() {
    uint8_t b = Byte();
    if (b < 200) return int64_t(Int()) * (b & 1 ? 1000 : 1);
    return int64_t(uint64_t(U32()) << 32 | U32());
  }
  float Float() {
    static const float special[] = {0.0f, -0.0f, 1.0f, -1.5f, 1e-40f /* denormal */, 3.4e38f, -3.4e38f,
                                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN(), 2147483648.0f, 0.0005f, 123.456f};
    uint8_t b = Byte();
    if (b < 200) return special[b % (sizeof special / sizeof *special)];
    uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // A text from the hostile table or made of input bytes; null is one of the choices.
  const char* Text() {
    uint8_t b = Byte();
    const std::vector<std::string>& table = Table();
    if (b == 0) return nullptr;
    if (b < 200) return table[b % table.size()].c_str();
    // Up to 8 letters of a small alphabet: varied, yet a bounded number of distinct names.
    std::string& s = scratch_[next_++ % 4];
    s.clear();
    for (int n = Byte() % 9; n > 0; --n) s += "ab%\r\xff.Z/"[Byte() % 8];
    return s.c_str();
  }

 private:
  static const std::vector<std::string>& Table() {
    static const std::vector<std::string> table = [] {
      std::vector<std::string> t = {"", "Update", "Render", "Physics", "Frame", "AI.Think", "%s%n%x%d", "%999999d",
                                    "line\r\nbreak", "\r\n", "\xc3\x28", "\xff\xfe\xfd", "\xe2\x82", "tab\tcomma,",
                                    "(wrapper) x", "#1", "[Root]", "[Thread] x", "a", "b"};
      for (size_t n : {199, 200, 201, 500, 4096, 65543}) t.push_back(std::string(n, char('a' + n % 26)));
      t.push_back(std::string(300, '%'));
      return t;
    }();
    return table;
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  std::string scratch_[4];
  unsigned next_ = 0;
};

}  // namespace kel::fuzz
