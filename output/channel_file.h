// channel_file.h - output files whose records reach the disk whole or not at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kel {

// A file written through the C runtime whose writes are checked at each flush. When a write
// failed (a full disk, a size limit), the file is cut back to where the last flush that
// reached it whole ended, so a reader never meets a torn record or line.
//
// Plain files are written by their callers straight into file(); what a failed flush covered
// is lost, whole. Keeping files (the id-to-name maps) hold their records themselves until a
// flush has put them in the file: a failed flush leaves them queued for the next one, and a
// close that fails passes them on to the next file the channel opens.
class ChannelFile {
 public:
  // cap: the most a keeping file queues; records beyond it are dropped whole.
  explicit ChannelFile(bool keeps, size_t cap = SIZE_MAX) : keeps_(keeps), cap_(cap) {}
  ChannelFile(const ChannelFile&) = delete;
  ChannelFile& operator=(const ChannelFile&) = delete;
  // At exit the queued records still go out, as the C runtime's own buffer would have.
  ~ChannelFile();

  // Opens path with the C runtime's mode; false (and no file) when that fails. Records that
  // an earlier file of a keeping channel could not take stay queued for this one.
  bool Open(const char* path, const char* mode);
  std::FILE* file() const { return file_; }

  // Keeping files: room for a record of at most n bytes; Commit(end) queues it.
  char* Reserve(size_t n) {
    if (size_ >= flushAt_ || size_ + n > capacity_) return ReserveSlow(n);
    return data_ + size_;
  }
  void Commit(char* end) {
    size_t size = size_t(end - data_);
    if (size <= cap_) size_ = size;  // past the cap the record is dropped whole
  }
  void Append(const void* bytes, size_t n);
  // Forgets the queued records.
  void Clear() { size_ = 0; }
  // A header of at most 8 bytes that goes first into this file, before every queued record;
  // unlike them it is not passed on to the next file.
  void SetHeader(const void* bytes, size_t n);

  // Makes what was written since the last flush final, or cuts it off. True when it is in the file.
  bool Flush();
  // Flushes and closes; a keeping file keeps what did not reach the file.
  void Close();
  size_t queued() const { return size_; }

 private:
  char* ReserveSlow(size_t n);
  void CutBack();
  void Grow(size_t need);

  std::FILE* file_ = nullptr;
  int64_t goodEnd_ = 0;  // end of the file's last whole flush; -1 when the file cannot tell
  const bool keeps_;
  const size_t cap_;
  // Keeping files: records not yet in the file (a plain buffer: no zero-filling per record).
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  char header_[8];
  size_t headerSize_ = 0;
  size_t flushAt_ = kBatch;  // the queue size that triggers a flush of its own
  // Large writes cost the system less per byte; a quarter megabyte still stays in a core's cache.
  static constexpr size_t kBatch = 256 * 1024;
};

}  // namespace kel
