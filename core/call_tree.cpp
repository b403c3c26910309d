// call_tree.cpp - call nodes with four counters, and the trees built from them.
#include "core/call_tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/name_registry.h"
#include "core/node_store.h"
#include "core/uint_format.h"

namespace kel {

namespace {
// Finds or makes the call nodes on a path and keeps each node's children sorted by id, so one
// lookup yields either the child or its insertion point. FindOrCreateChild drives this: it touches
// the parent, locates the id, clones the template if nothing is there, then marks the child
// touched and linked. Linking sets a dirty bit in the parent's map and climbs towards the root,
// stopping at the first ancestor already linked. Resetting a subtree undoes counters, flags and
// bits together, because a linked flag and its dirty bit must agree.
constexpr size_t BitWords(uint32_t capacity) { return (capacity + 63) / 64; }
size_t BlockBytes(uint32_t capacity) { return capacity * (4 + sizeof(void*)) + BitWords(capacity) * 8; }

// Shifts bits [at, end) of words up by one; bit at becomes clear.
void OpenBit(uint64_t* words, uint32_t end, uint32_t at) {
  // Runs from the top word down, so each word takes bit 63 of a lower word that has not moved yet.
  // Within the word of at, the bits below it stay: with at = 1, binary 1011 becomes 10101.
  for (uint32_t k = end / 64; k > at / 64; --k) words[k] = (words[k] << 1) | (words[k - 1] >> 63);
  const uint64_t low = (uint64_t(1) << (at % 64)) - 1;
  const uint64_t w = words[at / 64];
  words[at / 64] = (w & low) | ((w & ~low) << 1);
}

thread_local char t_text[MonoMethodCallNode::kMaxLineBody];  // Format writes here
}  // namespace

MethodHooks g_methodHooks;

ChildMap::~ChildMap() {
  // With a single child store_ is the child itself, which belongs to the node store, so only a
  // block may be freed.
  if (size_ > 1) std::free(store_);
}

ChildMap::Entry ChildMap::operator[](size_t i) const {
  if (size_ == 1) return {One()->id, One()};
  return {Ids()[i], Pointers()[i]};
}

uint32_t ChildMap::SearchIds(uint32_t id) const {
  const uint32_t* ids = Ids();
  return uint32_t(std::lower_bound(ids, ids + size_, id) - ids);
}

MonoMethodCallNode* ChildMap::Find(uint32_t id) const {
  uint32_t at;
  return Locate(id, &at);
}

MonoMethodCallNode* ChildMap::Locate(uint32_t id, uint32_t* at) const {
  if (size_ == 0) {
    *at = 0;
    return nullptr;
  }
  if (size_ == 1) {
    const uint32_t own = One()->id;
    *at = own < id ? 1 : 0;
    return own == id ? One() : nullptr;
  }
  const uint32_t* ids = Ids();
  const uint32_t last = LastIndex();
  if (ids[last] == id) {
    *at = last;
    return Pointers()[last];
  }
  // The search gives the first id not below the wanted one. That is also the insertion point, and
  // it equals size_ when every id is smaller, hence the bound check before ids[i] is read.
  const uint32_t i = SearchIds(id);
  *at = i;
  if (i == size_ || ids[i] != id) return nullptr;
  SetLast(i);
  return Pointers()[i];
}

// A new block twice as large (or the first block, for a second child), contents moved.
void ChildMap::Grow() {
  const uint32_t oldCapacity = size_ > 1 ? Capacity(size_) : 1;
  const uint32_t capacity = size_ > 1 ? oldCapacity * 2 : 2;
  void* block = std::calloc(1, BlockBytes(capacity));
  if (!block) std::abort();  // out of memory while recording a new call path
  uint32_t* ids = static_cast<uint32_t*>(block);
  // The capacity is always even, so the 4-byte ids fill a multiple of 8 bytes and the pointers
  // after them stay aligned.
  auto** pointers = reinterpret_cast<MonoMethodCallNode**>(ids + capacity);
  auto* bits = reinterpret_cast<uint64_t*>(pointers + capacity);
  if (size_ == 1) {
    ids[0] = One()->id;
    pointers[0] = One();
    // A single child's dirty state lives only in the flag of last_, so it has to become bit 0
    // here.
    bits[0] = last_ & kAnyDirty ? 1 : 0;
  } else {
    std::memcpy(ids, Ids(), size_ * 4);
    std::memcpy(pointers, Pointers(), size_ * sizeof(void*));
    // Only the old words are copied; calloc has already cleared the added ones. Going from 64 to
    // 128 entries copies one word and leaves the second zero.
    std::memcpy(bits, Bits(), BitWords(oldCapacity) * 8);
    std::free(store_);
  }
  store_ = block;
  SetLast(0);
}

void ChildMap::InsertAt(uint32_t at, uint32_t id, MonoMethodCallNode* child) {
  if (size_ == 0) {
    store_ = child;
    size_ = 1;
    last_ = 0;
    return;
  }
  // Capacity(size_) describes the block only while size_ is current. After growing at size 4 the
  // block holds 8, yet Pointers() would still assume 4 until size_ becomes 5, so the offsets below
  // are worked out by hand.
  if (size_ == 1 || size_ == Capacity(size_)) Grow();
  // Laid out for the size after the insertion, which the block now has room for.
  const uint32_t capacity = Capacity(size_ + 1);
  uint32_t* ids = Ids();
  auto** pointers = reinterpret_cast<MonoMethodCallNode**>(ids + capacity);
  std::memmove(ids + at + 1, ids + at, (size_ - at) * 4);
  std::memmove(pointers + at + 1, pointers + at, (size_ - at) * sizeof(void*));
  // Dirty bits move along with their children, and the new child starts clean until the caller
  // marks it.
  OpenBit(reinterpret_cast<uint64_t*>(pointers + capacity), size_, at);
  ids[at] = id;
  pointers[at] = child;
  ++size_;
  SetLast(at);
}

void ChildMap::SetDirty(uint32_t i) {
  if (size_ == 0) return;
  last_ |= kAnyDirty;
  if (size_ > 1) Bits()[i / 64] |= uint64_t(1) << (i % 64);
}

void ChildMap::ClearDirty() {
  if (!(last_ & kAnyDirty)) return;
  last_ &= ~kAnyDirty;
  if (size_ > 1) std::memset(Bits(), 0, BitWords(Capacity(size_)) * 8);
}

MonoMethodCallNode::MonoMethodCallNode(uint64_t k, bool isNamed, uint32_t initial) {
  key = k;
  id = uint32_t(k);
  named = isNamed ? 1 : 0;
  value = value2 = initial;
  count = count2 = int32_t(initial) > 0 ? 1 : 0;
}

// The fraction is kept, so time below a microsecond carries over into the next charge. The linked
// flag is left to ClearNode, which clears it along with the bits.
void MonoMethodCallNode::Reset() {
  touched = 0;
  value = count = value2 = count2 = 0;
}

// One cache line per node on 64-bit builds: the frame end walks nodes by the million.
static_assert(sizeof(void*) != 8 || sizeof(MonoMethodCallNode) == 64, "a node outgrew its cache line");

MonoMethodCallNode* MonoMethodCallNode::Clone() const {
  void* at = NodeStoreAllocate(sizeof(MonoMethodCallNode));
  if (!at) std::abort();  // out of memory while recording a new call path
  return new (at) MonoMethodCallNode(key, named != 0, value);
}

void MonoMethodCallNode::CopyFrom(const MonoMethodCallNode* other) {
  if (!other) return;
  key = other->key;
  value = other->value;
  count = other->count;
  value2 = other->value2;
  count2 = other->count2;
  id = other->id;
  named = other->named;
}

void MonoMethodCallNode::Add(const MonoMethodCallNode* other) {
  if (!other) return;
  value += other->value;
  count += other->count;
  value2 += other->value2;
  count2 += other->count2;
}

bool MonoMethodCallNode::IsRegisteredSample() const { return IsRegisteredSampleKey(key); }

const char* MonoMethodCallNode::Name() const {
  if (key == 0) return "[Root]";
  if (named) return NameOf(key);
  return g_methodHooks.fullName ? g_methodHooks.fullName(key, 0) : nullptr;
}

bool MonoMethodCallNode::IsUserFrame() const {
  return !named && g_methodHooks.isUserFrame && g_methodHooks.isUserFrame(key);
}

// Each of at most six numbers needs up to 10 digits plus a comma or the final NUL, which gives the
// 66 bytes of kMaxLineBody.
int MonoMethodCallNode::FormatTo(char* out, bool longFormat) const {
  char* p = out;
  p = AppendUint(p, Identity());
  *p++ = ',';
  p = AppendUint(p, id);
  *p++ = ',';
  p = AppendUint(p, value);
  *p++ = ',';
  p = AppendUint(p, count);
  if (longFormat) {
    *p++ = ',';
    p = AppendUint(p, value2);
    *p++ = ',';
    p = AppendUint(p, count2);
  }
  *p = '\0';
  return int(p - out);
}

// The text lasts until the next Format call on the same thread.
const char* MonoMethodCallNode::Format(bool longFormat) const {
  FormatTo(t_text, longFormat);
  return t_text;
}

void LinkNode(MonoMethodCallNode* node) {
  while (node && !node->linked && node->parent) {
    MonoMethodCallNode* parent = node->parent;
    uint32_t at;
    // Locate also supplies the index whose bit is set below. If another node or none holds this
    // id, at does not belong to node and no bit may be set.
    if (parent->children.Locate(node->id, &at) != node) return;  // not its parent's child
    node->linked = 1;
    parent->children.SetDirty(at);
    node = parent;
  }
}

void TouchUntouched(MonoMethodCallNode* node) {
  node->touched = 1;
  LinkNode(node);
}

void TouchPath(MonoMethodCallNode* node) {
  for (; node && !node->touched; node = node->parent) TouchNode(node);
}

MonoMethodCallNode* FindOrCreateChild(MonoMethodCallNode* parent, const MonoMethodCallNode* tmpl, bool merge) {
  if (!parent || !tmpl) return nullptr;
  TouchNode(parent);
  uint32_t at;
  MonoMethodCallNode* child = parent->children.Locate(tmpl->id, &at);
  if (child) {
    // A new child already got its counters from Clone, so merging applies to an existing one only.
    if (merge) child->Add(tmpl);
  } else {
    child = tmpl->Clone();
    child->parent = parent;
    // The index from Locate still holds because nothing was inserted in between, and afterwards it
    // is the new child's own index.
    parent->children.InsertAt(at, child->id, child);
  }
  child->touched = 1;
  if (!child->linked) {
    child->linked = 1;
    parent->children.SetDirty(at);
  }
  return child;
}

namespace {
void ClearNode(MonoMethodCallNode* n) {
  n->Reset();
  n->linked = 0;
  n->children.ClearDirty();
}

}  // namespace

// Walks without recursion: call trees can be as deep as the game's recursion.
void ResetSubtree(MonoMethodCallNode* node) {
  if (!node) return;
  std::vector<MonoMethodCallNode*> pending{node};
  while (!pending.empty()) {
    MonoMethodCallNode* n = pending.back();
    pending.pop_back();
    for (uint32_t i = 0; i < n->children.size(); ++i) pending.push_back(n->children.ChildAt(i));
    ClearNode(n);
  }
}

void DestroySubtree(MonoMethodCallNode* node) {
  if (!node) return;
  std::vector<MonoMethodCallNode*> pending{node};
  while (!pending.empty()) {
    MonoMethodCallNode* n = pending.back();
    pending.pop_back();
    // Children are collected before the destructor runs, since it frees the block that lists them.
    for (uint32_t i = 0; i < n->children.size(); ++i) pending.push_back(n->children.ChildAt(i));
    n->~MonoMethodCallNode();  // the store keeps its memory
  }
}

CallTree::CallTree() = default;

// The root is a member, not a stored node: only what hangs below it is destroyed.
CallTree::~CallTree() {
  for (uint32_t i = 0; i < root.children.size(); ++i) DestroySubtree(root.children.ChildAt(i));
  delete[] nameBuffer;
}

}  // namespace kel
