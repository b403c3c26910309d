// call_tree.h - call nodes with four counters, and the trees built from them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sample_clock.h"

namespace kel {

class MonoMethodCallNode;

// Children of a node in ascending id order, with one "dirty" bit per child: set while the
// child (or something below it) has counters or a touched flag to clear at the frame end.
// The frame end follows these bits from the root, so it costs what was touched, not the
// size of the tree. A single child is held in place; more live in one block of `capacity`
// ids, then `capacity` pointers, then the bits. Lookups try the entry found last first,
// then search the contiguous ids.
class ChildMap {
 public:
  struct Entry {
    uint32_t first;
    MonoMethodCallNode* second;
  };
  class Iterator {
   public:
    Iterator(const ChildMap* map, uint32_t index) : map_(map), index_(index) {}
    Entry operator*() const { return (*map_)[index_]; }
    const Entry* operator->() const {
      entry_ = (*map_)[index_];
      return &entry_;
    }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return index_ == o.index_; }
    bool operator!=(const Iterator& o) const { return index_ != o.index_; }

   private:
    const ChildMap* map_;
    uint32_t index_;
    mutable Entry entry_{};
  };

  ChildMap() = default;
  ~ChildMap();
  ChildMap(const ChildMap&) = delete;
  ChildMap& operator=(const ChildMap&) = delete;

  MonoMethodCallNode* Find(uint32_t id) const;
  // The child with id, or null with *at set to where it would go.
  MonoMethodCallNode* Locate(uint32_t id, uint32_t* at) const;
  void InsertAt(uint32_t at, uint32_t id, MonoMethodCallNode* child);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size_); }
  Entry operator[](size_t i) const;
  MonoMethodCallNode* ChildAt(uint32_t i) const { return size_ == 1 ? One() : Pointers()[i]; }

  void SetDirty(uint32_t i);
  // The first dirty child at or after i, or size() when there is none.
  uint32_t NextDirty(uint32_t i) const {
    if (!(last_ & kAnyDirty)) return size_;
    if (size_ > 1) return NextDirtyInBlock(i);
    return i == 0 ? 0 : size_;
  }
  void ClearDirty();

 private:
  // Blocks hold a power of two of entries, at least 2: the capacity follows from the size.
  static uint32_t Capacity(uint32_t size) { return size <= 2 ? 2 : uint32_t(1) << (32 - __builtin_clz(size - 1)); }
  MonoMethodCallNode* One() const { return static_cast<MonoMethodCallNode*>(store_); }
  uint32_t* Ids() const { return static_cast<uint32_t*>(store_); }
  MonoMethodCallNode** Pointers() const {
    return reinterpret_cast<MonoMethodCallNode**>(Ids() + Capacity(size_));
  }
  uint64_t* Bits() const { return reinterpret_cast<uint64_t*>(Pointers() + Capacity(size_)); }
  uint32_t SearchIds(uint32_t id) const;
  uint32_t NextDirtyInBlock(uint32_t i) const {
    if (i >= size_) return size_;
    const uint64_t* bits = Bits();
    uint32_t k = i / 64;
    uint64_t w = bits[k] & (~uint64_t(0) << (i % 64));
    const uint32_t words = (size_ + 63) / 64;
    while (!w) {
      if (++k == words) return size_;
      w = bits[k];
    }
    const uint32_t found = k * 64 + uint32_t(__builtin_ctzll(w));
    return found < size_ ? found : size_;
  }
  void Grow();

  // In last_: whether any child is dirty (with one child: whether it is), so that a walk
  // need not look at the bits; below it, the index found last.
  static constexpr uint32_t kAnyDirty = 0x80000000u;
  uint32_t LastIndex() const { return last_ & ~kAnyDirty; }
  void SetLast(uint32_t i) const { last_ = (last_ & kAnyDirty) | i; }

  void* store_ = nullptr;  // the one child, or the block
  uint32_t size_ = 0;
  mutable uint32_t last_ = 0;
};

// The links of a node into its tree.
class CallNode {
 public:
  MonoMethodCallNode* Parent() const { return parent; }

  ChildMap children;
  MonoMethodCallNode* parent = nullptr;
};

class MonoMethodCallNode : public CallNode {
 public:
  MonoMethodCallNode() = default;
  // value = value2 = initial; count = count2 = 1 when initial (as int32) > 0.
  MonoMethodCallNode(uint64_t key, bool named, uint32_t initial);
  MonoMethodCallNode(const MonoMethodCallNode&) = delete;
  MonoMethodCallNode& operator=(const MonoMethodCallNode&) = delete;

  uint32_t Id() const { return id; }
  uint64_t Key() const { return key; }
  // Clears the counters and the touched flag; children and parent stay.
  void Reset();
  // A new node with (key, named, value), from the node store (never freed one by one).
  MonoMethodCallNode* Clone() const;
  void CopyFrom(const MonoMethodCallNode* other);
  void Add(const MonoMethodCallNode* other);
  bool IsUserFrame() const;
  bool IsNamed() const { return named != 0; }
  bool IsRegisteredSample() const;
  bool IsSmall() const { return value < 100 && value2 == 0; }
  bool IsEmpty() const { return value == 0 && value2 == 0; }
  // Display name: "[Root]", the method's full name, or the registry's text (may be null).
  const char* Name() const;
  // Node line body "identity,id,value,count[,value2,count2]" into this thread's text buffer.
  const char* Format(bool longFormat) const;
  // Same as Format, into a caller buffer of at least kMaxLineBody bytes; returns the length.
  int FormatTo(char* out, bool longFormat) const;
  static constexpr int kMaxLineBody = 6 * 11;
  // Low 32 bits of this object's address; stable for the node's life.
  uint32_t Identity() const { return uint32_t(reinterpret_cast<uintptr_t>(this)); }

  // Loads key, id, named and zero counters (templates are reused this way).
  void Load(uint64_t newKey, bool isNamed) {
    key = newKey;
    id = uint32_t(newKey);
    named = isNamed ? 1 : 0;
    value = count = value2 = count2 = 0;
  }

  // Time into value (or value2, the Lua tree's time): whole microseconds are added, the
  // rest of a microsecond is kept for the next charge of this node.
  void AddTime(Interval t) { value += Carry(t); }
  void AddTime2(Interval t) { value2 += Carry(t); }

  // What the four counters hold depends on the tree (they are summed, copied and reset as a
  // block, and written as they stand):
  //   tree                               value            count        value2        count2
  //   cpuTree: methods, engine samples   self time (us)   calls        0             0
  //   cpuTree in Lua tree mode           memory growth    calls        self time     0
  //                                      (KB)                          (us)
  //   gcTree, allocTree                  bytes allocated  allocations  bytes alloc.  allocations
  uint32_t value = 0;
  uint32_t count = 0;
  uint32_t value2 = 0;
  uint32_t count2 = 0;
  uint32_t id = 0;
  uint32_t fraction = 0;  // time below a microsecond not yet added, in 2^-32 us
  uint64_t key = 0;
  uint8_t named = 0;
  uint8_t touched = 0;
  uint8_t linked = 0;  // its dirty bit is set in the parent's children
  // Set once the tree writer has handled this node's id (its id is then in the written set
  // for good), so later frames skip the set lookup.
  uint8_t nameWritten = 0;

 private:
  uint32_t Carry(Interval t) {
    uint64_t sum = uint64_t(fraction) + uint32_t(t);
    fraction = uint32_t(sum);
    return WholeMicros(t) + uint32_t(sum >> 32);
  }
};

// Marks node touched and makes it reachable for the frame end's reset.
void TouchUntouched(MonoMethodCallNode* node);
inline void TouchNode(MonoMethodCallNode* node) {
  if (!node->touched) TouchUntouched(node);
}
// Touches node and its ancestors up to the first one already touched, as a walk from the
// root would have.
void TouchPath(MonoMethodCallNode* node);
// Makes node reachable for the frame end's reset without touching it (a node whose
// counters change while it is not touched, such as a cursor kept across a frame end).
void LinkNode(MonoMethodCallNode* node);

// Finds the child of parent with template's id, or makes a clone of template there.
// Marks parent and child touched; merge adds template's counters to an existing child.
MonoMethodCallNode* FindOrCreateChild(MonoMethodCallNode* parent, const MonoMethodCallNode* tmpl, bool merge);
// As FindOrCreateChild without merging, trying *hint first; *hint is left on the child.
inline MonoMethodCallNode* FindOrCreateChildHinted(MonoMethodCallNode* parent, const MonoMethodCallNode* tmpl,
                                                   MonoMethodCallNode** hint) {
  MonoMethodCallNode* child = *hint;
  if (child && child->parent == parent && parent && tmpl && child->id == tmpl->id) {
    TouchNode(parent);
    TouchNode(child);
    return child;
  }
  return *hint = FindOrCreateChild(parent, tmpl, false);
}
// Resets every node below and including node.
void ResetSubtree(MonoMethodCallNode* node);
void DestroySubtree(MonoMethodCallNode* node);

// What a managed method's key stands for is known only to the runtime binding above core,
// which sets these while the library loads (mono/method_names.cpp). Unset, a method node has
// no name and is no user frame.
struct MethodHooks {
  // The method's full name, with its signature when signature is 1; null when unknown.
  const char* (*fullName)(uint64_t method, int32_t signature) = nullptr;
  // Whether the method is the game's own code, as the user filters say.
  bool (*isUserFrame)(uint64_t method) = nullptr;
};
extern MethodHooks g_methodHooks;

enum TreeKind : int32_t { kGcTree = 0, kAllocTree = 1, kCpuTree = 2, kLuaCpuTree = 3, kUnassignedTree = 4 };

class CallTree {
 public:
  CallTree();
  virtual ~CallTree();

  MonoMethodCallNode root;
  uint8_t skipSmallLeaves = 0;
  int32_t kind = kUnassignedTree;
  char* nameBuffer = nullptr;  // 500 bytes, made by the binary name-map writer
  uint8_t longFormat = 0;
};

class MonoMethodCallTree : public CallTree {};

}  // namespace kel
