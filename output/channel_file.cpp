// channel_file.cpp - checked flushes, cutting a failed tail back, and the queue of kept records.
#include "output/channel_file.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace kel {

ChannelFile::~ChannelFile() {
  if (file_) Flush();
  std::free(data_);
}

bool ChannelFile::Open(const char* path, const char* mode) {
  Close();
  file_ = path ? std::fopen(path, mode) : nullptr;
  if (!file_) return false;
  goodEnd_ = platform::FilePosition(file_);
  flushAt_ = size_ + kBatch;
  return true;
}

void ChannelFile::Grow(size_t need) {
  size_t capacity = capacity_ ? capacity_ : 4096;
  while (capacity < need) capacity *= 2;
  char* data = static_cast<char*>(std::realloc(data_, capacity));
  if (!data) std::abort();
  data_ = data;
  capacity_ = capacity;
}

// A batch is due, or the queue is full.
char* ChannelFile::ReserveSlow(size_t n) {
  if (size_ >= flushAt_ && file_) Flush();
  if (size_ + n > capacity_) Grow(size_ + n);
  return data_ + size_;
}

void ChannelFile::Append(const void* bytes, size_t n) {
  char* p = Reserve(n);
  if (n) std::memcpy(p, bytes, n);
  Commit(p + n);
}

void ChannelFile::SetHeader(const void* bytes, size_t n) {
  headerSize_ = n < sizeof header_ ? n : sizeof header_;
  std::memcpy(header_, bytes, headerSize_);
}

bool ChannelFile::Flush() {
  if (!file_) return false;
  if (headerSize_) std::fwrite(header_, 1, headerSize_, file_);
  if (keeps_ && size_) std::fwrite(data_, 1, size_, file_);
  bool whole = std::fflush(file_) == 0 && !std::ferror(file_);
  if (!whole) {
    CutBack();
    flushAt_ = size_ + kBatch;  // a full disk is not asked again at every record
    return false;
  }
  if (keeps_) size_ = 0;
  headerSize_ = 0;
  goodEnd_ = platform::FilePosition(file_);
  flushAt_ = kBatch;
  return true;
}

// The C runtime has dropped what it could not write; the file may end in part of a record.
void ChannelFile::CutBack() {
  if (goodEnd_ >= 0) platform::TruncateFile(file_, goodEnd_);
  std::clearerr(file_);
  if (goodEnd_ >= 0) platform::SeekFile(file_, goodEnd_);
}

void ChannelFile::Close() {
  if (!file_) return;
  Flush();
  std::fclose(file_);
  file_ = nullptr;
  headerSize_ = 0;
  if (!keeps_) size_ = 0;
}

}  // namespace kel
