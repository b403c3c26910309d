// id_set.h - a set of 32-bit ids that takes each new id with one probe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

// Open addressing with linear probing over 32-bit slots (0 marks an empty slot, so id 0 is
// kept apart). The slot is taken from the high bits of the id times the golden ratio: ids
// here are addresses cut to 32 bits, which step by a fixed stride and share their low bits.
class IdSet {
 public:
  // Adds id; true when it was not there yet.
  bool Add(uint32_t id) {
    if (id == 0) {
      bool added = !hasZero_;
      hasZero_ = true;
      return added;
    }
    if ((count_ + 1) * 2 > slots_.size()) Grow(count_ + 1);
    const size_t mask = slots_.size() - 1;
    for (size_t i = Slot(id);; i = (i + 1) & mask) {
      if (slots_[i] == id) return false;
      if (slots_[i] == 0) {
        slots_[i] = id;
        ++count_;
        return true;
      }
    }
  }
  // Room for n more ids without growing: a batch grows the slots once, not per doubling.
  void Reserve(size_t n) {
    if ((count_ + n) * 2 > slots_.size()) Grow(count_ + n);
  }
  // Asks for the slot where a probe for id starts, ahead of its Add.
  void Prefetch(uint32_t id) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Slot(id)]);
  }

 private:
  size_t Slot(uint32_t id) const { return size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> shift_); }
  // At least twice the slots of count ids, every id placed again.
  void Grow(size_t count);

  std::vector<uint32_t> slots_;
  size_t count_ = 0;
  int shift_ = 64;
  bool hasZero_ = false;
};

}  // namespace kel
