// id_set.cpp - growing the id set: room for a count of ids, every id placed again.
#include "output/id_set.h"

namespace kel {

void IdSet::Grow(size_t count) {
  std::vector<uint32_t> old;
  old.swap(slots_);
  size_t capacity = old.empty() ? 1024 : old.size() * 2;
  while (capacity < count * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  shift_ = 64;
  for (size_t c = capacity; c > 1; c >>= 1) --shift_;
  const size_t mask = capacity - 1;
  for (uint32_t id : old) {
    if (!id) continue;
    size_t i = Slot(id);
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = id;
  }
}

}  // namespace kel
