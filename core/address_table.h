// address_table.h - a hash table from object address to record, for the live object map.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel {

// Open addressing with linear probing. Removal leaves a tombstone and frees nothing, so the
// sweep may run inside a collection that stopped a thread in the middle of malloc; the
// tombstones are purged when an insert next grows or rebuilds the table.
template <class Record>
class AddressTable {
 public:
  AddressTable() = default;
  ~AddressTable() { delete[] slots_; }
  AddressTable(const AddressTable&) = delete;
  AddressTable& operator=(const AddressTable&) = delete;

  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  bool Contains(uintptr_t key) const {
    if (!slots_ || key <= kTomb) return false;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return true;
      if (slots_[i].key == kEmpty) return false;
    }
  }

  // Adds key -> record; false (and nothing changes) when key is present or not an address.
  bool Insert(uintptr_t key, const Record& record) {
    if (key <= kTomb) return false;
    if ((used_ + 1) * 10 > Capacity() * 7) Rebuild();
    size_t tomb = SIZE_MAX;
    size_t i = Home(key);
    for (;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return false;
      if (slots_[i].key == kEmpty) break;
      if (slots_[i].key == kTomb && tomb == SIZE_MAX) tomb = i;
    }
    if (tomb != SIZE_MAX) {
      i = tomb;
    } else {
      ++used_;
    }
    slots_[i].key = key;
    slots_[i].record = record;
    ++live_;
    return true;
  }

  // Adds key -> record, or replaces the record of key and hands the old one to *old.
  // Returns whether key was present.
  bool Replace(uintptr_t key, const Record& record, Record* old) {
    if (key <= kTomb) return false;
    if (slots_) {
      for (size_t i = Home(key);; i = (i + 1) & mask_) {
        if (slots_[i].key == key) {
          *old = slots_[i].record;
          slots_[i].record = record;
          return true;
        }
        if (slots_[i].key == kEmpty) break;
      }
    }
    Insert(key, record);
    return false;
  }

  // fn(key, const Record&) for every entry, in no particular order.
  template <class Fn>
  void ForEach(Fn fn) const {
    for (size_t i = 0; slots_ && i <= mask_; ++i)
      if (slots_[i].key > kTomb) fn(slots_[i].key, slots_[i].record);
  }

  // Removes every entry for which pred(key, Record&) holds. Allocates and frees nothing.
  template <class Pred>
  void RemoveIf(Pred pred) {
    for (size_t i = 0; slots_ && i <= mask_; ++i) {
      if (slots_[i].key > kTomb && pred(slots_[i].key, slots_[i].record)) {
        slots_[i].key = kTomb;
        --live_;
      }
    }
  }

 private:
  static constexpr uintptr_t kEmpty = 0;
  static constexpr uintptr_t kTomb = 1;  // no object lives at address 1
  struct Slot {
    uintptr_t key = kEmpty;
    Record record{};
  };

  size_t Capacity() const { return slots_ ? mask_ + 1 : 0; }
  size_t Home(uintptr_t key) const {
    return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> (64 - bits_)) & mask_;
  }

  // Doubles the table when the live entries fill more than half of it, else only drops the
  // tombstones. Half, not less: the sweep and the object map dump walk every slot.
  void Rebuild() {
    size_t capacity = Capacity() ? Capacity() : 64;
    int bits = bits_ ? bits_ : 6;
    while ((live_ + 1) * 2 > capacity) {
      capacity *= 2;
      ++bits;
    }
    Slot* old = slots_;
    size_t oldCapacity = Capacity();
    slots_ = new Slot[capacity];
    mask_ = capacity - 1;
    bits_ = bits;
    used_ = live_;
    for (size_t j = 0; j < oldCapacity; ++j) {
      if (old[j].key <= kTomb) continue;
      size_t i = Home(old[j].key);
      while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
      slots_[i] = old[j];
    }
    delete[] old;
  }

  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  int bits_ = 0;
  size_t live_ = 0;
  size_t used_ = 0;  // live entries and tombstones
};

}  // namespace kel
