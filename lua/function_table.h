// function_table.h - live Lua functions by address: a small open-addressing hash table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel::lua {

// Linear probing with backward-shift removal, so no tombstones build up when functions come
// and go. Address 0 marks an empty slot. The table grows at half full, since most lookups of
// closures made per call, and every forgetting of a freed block that was no function, are
// misses, which probe to the next empty slot; it never shrinks: its size follows the most
// functions ever alive at once (a collector leaves many dead closures alive for a while).
template <class Value>
class FunctionTable {
 public:
  FunctionTable() : slots_(16) {}

  // The slot of address, or null.
  Value* Find(uintptr_t address) {
    for (size_t i = Home(address);; i = Next(i)) {
      if (slots_[i].address == address) return &slots_[i].value;
      if (slots_[i].address == 0) return nullptr;
    }
  }

  // Adds address -> value; address is not 0 and not in the table.
  void Add(uintptr_t address, Value value) {
    if ((live_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(address);
    while (slots_[i].address != 0) i = Next(i);
    slots_[i] = {address, value};
    ++live_;
  }

  // Starts fetching the cache line that a lookup of address begins with.
  void Prefetch(uintptr_t address) const { __builtin_prefetch(&slots_[Home(address)]); }

  void Remove(uintptr_t address) {
    size_t i = Home(address);
    for (;; i = Next(i)) {
      if (slots_[i].address == 0) return;
      if (slots_[i].address == address) break;
    }
    // Pull later entries of the same probe run back over the hole.
    for (size_t j = Next(i);; j = Next(j)) {
      if (slots_[j].address == 0) break;
      size_t home = Home(slots_[j].address);
      bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
      if (movable) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = {};
    --live_;
  }

  void Clear() {
    for (Slot& s : slots_) s = {};
    live_ = 0;
  }

  size_t size() const { return live_; }
  size_t capacity() const { return slots_.size(); }

 private:
  struct Slot {
    uintptr_t address = 0;
    Value value{};
  };

  size_t Home(uintptr_t address) const {
    uint64_t h = uint64_t(address >> 4) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 32) & (slots_.size() - 1);
  }
  size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    live_ = 0;
    for (const Slot& s : old)
      if (s.address != 0) Add(s.address, s.value);
  }

  std::vector<Slot> slots_;
  size_t live_ = 0;
};

}  // namespace kel::lua
