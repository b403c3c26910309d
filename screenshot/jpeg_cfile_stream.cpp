// jpeg_cfile_stream.cpp - the encoder's file sink: a C file plus a sticky success flag.
#include "screenshot/jpeg_cfile_stream.h"

namespace kel::jpeg {

cfile_stream::~cfile_stream() { close(); }

bool cfile_stream::open(const char* path) {
  close();
  file_ = path ? std::fopen(path, "wb") : nullptr;
  ok_ = file_ != nullptr;
  return ok_;
}

bool cfile_stream::close() {
  if (file_) {
    if (std::fclose(file_) != 0) ok_ = false;
    file_ = nullptr;
  }
  return ok_;
}

bool cfile_stream::put_buf(const void* data, int len) {
  if (!ok_ || !file_ || len < 0) return ok_ = false;
  if (len > 0 && std::fwrite(data, 1, static_cast<size_t>(len), file_) != static_cast<size_t>(len)) ok_ = false;
  return ok_;
}

}  // namespace kel::jpeg
