// lua_visited_set.h - the identities of the objects one dump has walked: an open-addressing set.
#pragma once
#include <cstdint>
#include <vector>

namespace kel::lua {

// Identities are what lua_topointer gives an object: never null, so 0 marks a free slot.
class VisitedSet {
 public:
  // Adds p; false when it was already there.
  bool Insert(const void* p) {
    uintptr_t key = reinterpret_cast<uintptr_t>(p);
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t mask = slots_.size() - 1;
    for (size_t at = Home(key, mask);; at = (at + 1) & mask) {
      if (slots_[at] == key) return false;
      if (slots_[at] == 0) {
        slots_[at] = key;
        ++count_;
        return true;
      }
    }
  }

 private:
  // Fibonacci hashing: objects lie on aligned addresses, so their low bits carry little.
  static size_t Home(uintptr_t key, size_t mask) {
    return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
  void Grow() {
    std::vector<uintptr_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    size_t mask = slots_.size() - 1;
    for (uintptr_t key : old) {
      if (key == 0) continue;
      size_t at = Home(key, mask);
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = key;
    }
  }

  std::vector<uintptr_t> slots_;
  size_t count_ = 0;
};

}  // namespace kel::lua
