// method_set.h - a set of 64-bit keys (method handles, ids) with a lookup cheap enough for every event.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

// Open addressing with linear probing; slot value 0 means empty, so handle 0 is kept apart.
// Only membership is ever asked, so no order is kept.
class MethodSet {
 public:
  bool Contains(uint64_t key) const {
    if (key == 0) return hasZero_;
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      uint64_t slot = slots_[i];
      if (slot == key) return true;
      if (slot == 0) return false;
    }
  }
  void Insert(uint64_t key);
  size_t size() const { return count_ + (hasZero_ ? 1 : 0); }

 private:
  static size_t Hash(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return size_t(k);
  }
  void Place(uint64_t key);

  std::vector<uint64_t> slots_;
  size_t count_ = 0;
  bool hasZero_ = false;
};

}  // namespace kel
