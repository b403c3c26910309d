// method_set.cpp - growing the method-handle set.
#include "core/method_set.h"

namespace kel {

void MethodSet::Place(uint64_t key) {
  const size_t mask = slots_.size() - 1;
  size_t i = Hash(key) & mask;
  while (slots_[i] != 0 && slots_[i] != key) i = (i + 1) & mask;
  if (slots_[i] == 0) {
    slots_[i] = key;
    ++count_;
  }
}

void MethodSet::Insert(uint64_t key) {
  if (key == 0) {
    hasZero_ = true;
    return;
  }
  if (Contains(key)) return;
  // Keep at most half the slots filled so that probes stay short.
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<uint64_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    count_ = 0;
    for (uint64_t k : old)
      if (k) Place(k);
  }
  Place(key);
}

}  // namespace kel
