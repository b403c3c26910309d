// call_tree.cpp - call nodes with four counters, and the trees built from them.
#include "core/call_tree.h"

#include <algorithm>
#include <cstring>

#include "core/name_registry.h"
#include "core/user_filters.h"
#include "core/uint_format.h"
#include "engine/engine_samples.h"
#include "mono/mono_api.h"

namespace kel {

using mono::g_mono;

MonoMethodCallNode* ChildMap::FindSlow(uint32_t id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const Entry& e, uint32_t v) { return e.first < v; });
  if (it == entries_.end() || it->first != id) return nullptr;
  last_ = size_t(it - entries_.begin());
  return it->second;
}

void ChildMap::Insert(uint32_t id, MonoMethodCallNode* child) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const Entry& e, uint32_t v) { return e.first < v; });
  if (it != entries_.end() && it->first == id) {
    it->second = child;
    return;
  }
  last_ = size_t(it - entries_.begin());
  entries_.insert(it, Entry(id, child));
}

CallNode::~CallNode() = default;

CallNode* CallNode::Parent() const { return parent; }

bool CallNode::SameKey(const CallNode* other) const { return other && other->Key() == Key(); }

MonoMethodCallNode::MonoMethodCallNode(uint64_t k, bool isNamed, uint32_t initial) {
  key = k;
  id = uint32_t(k);
  named = isNamed ? 1 : 0;
  value = value2 = initial;
  count = count2 = int32_t(initial) > 0 ? 1 : 0;
}

void MonoMethodCallNode::Reset() {
  touched = 0;
  value = count = value2 = count2 = 0;
}

MonoMethodCallNode* MonoMethodCallNode::Clone() const {
  return new MonoMethodCallNode(key, named != 0, value);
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
  if (!g_mono.mono_method_full_name) return nullptr;
  // The runtime keeps the text; it is read once per id and never released here.
  return g_mono.mono_method_full_name(reinterpret_cast<mono::MonoMethod*>(uintptr_t(key)), 0);
}

// User code: an included namespace or class, not removed by the method or namespace excludes.
bool MonoMethodCallNode::IsUserFrame() const {
  if (named) return false;
  auto* method = reinterpret_cast<mono::MonoMethod*>(uintptr_t(key));
  mono::MonoClass* klass = nullptr;
  bool haveClass = false;
  const char* nameSpace = nullptr;
  bool haveNamespace = false;
  auto getClass = [&] {
    if (!haveClass && g_mono.mono_method_get_class) klass = g_mono.mono_method_get_class(method);
    haveClass = true;
    return klass;
  };
  auto getNamespace = [&] {
    if (!haveNamespace && getClass() && g_mono.mono_class_get_namespace)
      nameSpace = g_mono.mono_class_get_namespace(klass);
    haveNamespace = true;
    return nameSpace;
  };
  bool included = false;
  if (HasFilterList(kNamespaceInclude)) included = MatchesFilter(kNamespaceInclude, getNamespace());
  if (!included && HasFilterList(kClassInclude) && getClass() && g_mono.mono_class_get_name)
    included = MatchesFilter(kClassInclude, g_mono.mono_class_get_name(klass));
  if (!included) return false;
  if (HasFilterList(kMethodExclude) && g_mono.mono_method_get_name &&
      MatchesFilter(kMethodExclude, g_mono.mono_method_get_name(method)))
    return false;
  if (HasFilterList(kNamespaceExclude) && MatchesFilter(kNamespaceExclude, getNamespace())) return false;
  return true;
}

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

const char* MonoMethodCallNode::Format(bool longFormat) {
  if (!text_) text_ = new char[300];
  FormatTo(text_, longFormat);
  return text_;
}

const char* MonoMethodCallNode::Describe(bool longFormat) {
  if (!text_) text_ = new char[300];
  const char* name = Name();
  char* p = text_;
  char* end = text_ + 300 - (5 * 11 + 1);  // room for the numbers after the name
  if (name)
    while (*name && p < end) *p++ = *name++;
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
  return text_;
}

MonoMethodCallNode* FindOrCreateChild(MonoMethodCallNode* parent, const MonoMethodCallNode* tmpl, bool merge) {
  if (!parent || !tmpl) return nullptr;
  parent->touched = 1;
  MonoMethodCallNode* child = parent->children.Find(tmpl->id);
  if (child) {
    if (merge) child->Add(tmpl);
    child->touched = 1;
    return child;
  }
  child = tmpl->Clone();
  child->parent = parent;
  child->touched = 1;
  parent->children.Insert(child->id, child);
  return child;
}

// Walks without recursion: call trees can be as deep as the game's recursion.
void ResetSubtree(MonoMethodCallNode* node) {
  if (!node) return;
  std::vector<MonoMethodCallNode*> pending{node};
  while (!pending.empty()) {
    MonoMethodCallNode* n = pending.back();
    pending.pop_back();
    n->MonoMethodCallNode::Reset();
    for (const auto& entry : n->children) pending.push_back(entry.second);
  }
}

void DestroySubtree(MonoMethodCallNode* node) {
  if (!node) return;
  std::vector<MonoMethodCallNode*> pending{node};
  while (!pending.empty()) {
    MonoMethodCallNode* n = pending.back();
    pending.pop_back();
    for (const auto& entry : n->children) pending.push_back(entry.second);
    delete n;
  }
}

CallTree::CallTree() = default;

// The root is a member, not a heap node: only what hangs below it is deleted.
CallTree::~CallTree() {
  for (const auto& entry : root.children) DestroySubtree(entry.second);
  delete[] nameBuffer;
}

bool MonoMethodCallTree::AcceptsNode(const CallNode* node) {
  auto* method = dynamic_cast<const MonoMethodCallNode*>(node);
  if (!method) return true;
  uint64_t k = method->key;
  if (std::find(wrapperList.begin(), wrapperList.end(), k) != wrapperList.end()) return true;
  if (!g_mono.mono_method_full_name) return false;
  const char* name = g_mono.mono_method_full_name(reinterpret_cast<mono::MonoMethod*>(uintptr_t(k)), 1);
  if (name && std::strncmp(name, "(wrapper ", 9) == 0) {
    wrapperList.push_back(k);
    return true;
  }
  return false;
}

}  // namespace kel
