// call_tree.h - call nodes with four counters, and the trees built from them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kel {

class MonoMethodCallNode;

// Children of a node in ascending id order. A sorted vector: lookups are a binary search
// over contiguous memory, and inserting (only for a new call path) keeps the order. The
// entry found last is tried first, since a node is usually re-entered along the same path.
class ChildMap {
 public:
  using Entry = std::pair<uint32_t, MonoMethodCallNode*>;
  MonoMethodCallNode* Find(uint32_t id) const {
    if (last_ < entries_.size() && entries_[last_].first == id) return entries_[last_].second;
    return FindSlow(id);
  }
  void Insert(uint32_t id, MonoMethodCallNode* child);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  const Entry& operator[](size_t i) const { return entries_[i]; }

 private:
  MonoMethodCallNode* FindSlow(uint32_t id) const;
  std::vector<Entry> entries_;
  mutable size_t last_ = 0;
};

class CallNode {
 public:
  virtual ~CallNode();
  virtual CallNode* Parent() const;
  virtual bool SameKey(const CallNode* other) const;
  virtual void Reset() { touched = 0; }
  virtual uint32_t Id() const = 0;
  virtual uint64_t Key() const = 0;

  ChildMap children;
  MonoMethodCallNode* parent = nullptr;
  uint8_t touched = 0;
};

class MonoMethodCallNode : public CallNode {
 public:
  MonoMethodCallNode() = default;
  // value = value2 = initial; count = count2 = 1 when initial (as int32) > 0.
  MonoMethodCallNode(uint64_t key, bool named, uint32_t initial);
  ~MonoMethodCallNode() override { delete[] text_; }
  MonoMethodCallNode(const MonoMethodCallNode&) = delete;
  MonoMethodCallNode& operator=(const MonoMethodCallNode&) = delete;

  uint32_t Id() const override { return id; }
  uint64_t Key() const override { return key; }
  void Reset() override;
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
  // "%s,%u,%u[,%u,%u]" into the node's buffer.
  const char* Describe(bool longFormat);
  // Node line body "identity,id,value,count[,value2,count2]" into the node's buffer.
  const char* Format(bool longFormat);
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
  uint64_t key = 0;
  uint8_t named = 0;
  // Set once the tree writer has handled this node's id (its id is then in the written set
  // for good), so later frames skip the set lookup.
  uint8_t nameWritten = 0;

 private:
  char* text_ = nullptr;  // 300-byte line buffer, made on first Format
};

// Finds the child of parent with template's id, or makes a clone of template there.
// Marks parent and child touched; merge adds template's counters to an existing child.
MonoMethodCallNode* FindOrCreateChild(MonoMethodCallNode* parent, const MonoMethodCallNode* tmpl, bool merge);
void ResetSubtree(MonoMethodCallNode* node);
void DestroySubtree(MonoMethodCallNode* node);

enum TreeKind : int32_t { kGcTree = 0, kAllocTree = 1, kCpuTree = 2, kLuaCpuTree = 3, kUnassignedTree = 4 };

class CallTree {
 public:
  CallTree();
  virtual ~CallTree();
  virtual bool AcceptsNode(const CallNode* node) { return false; }

  MonoMethodCallNode root;
  uint8_t skipSmallLeaves = 0;
  int32_t kind = kUnassignedTree;
  char* nameBuffer = nullptr;  // 500 bytes, made by the binary name-map writer
  uint8_t longFormat = 0;
};

class MonoMethodCallTree : public CallTree {
 public:
  bool AcceptsNode(const CallNode* node) override;
  std::vector<uint64_t> wrapperList;
};

}  // namespace kel
