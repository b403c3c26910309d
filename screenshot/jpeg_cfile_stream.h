// jpeg_cfile_stream.h - the encoder's file sink: a C file plus a sticky success flag.
#pragma once
#include <cstdio>

#include "screenshot/jpeg_encoder.h"

namespace kel::jpeg {

// A C file opened for binary writing; success() turns false at the first failed write or close.
class cfile_stream : public OutputStream {
 public:
  cfile_stream() = default;
  ~cfile_stream() override;
  cfile_stream(const cfile_stream&) = delete;
  cfile_stream& operator=(const cfile_stream&) = delete;

  bool open(const char* path);
  bool close();
  bool is_open() const { return file_ != nullptr; }
  bool success() const { return ok_; }
  bool put_buf(const void* data, int len) override;

 private:
  std::FILE* file_ = nullptr;
  bool ok_ = false;
};

}  // namespace kel::jpeg
