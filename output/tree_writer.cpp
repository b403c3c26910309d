// tree_writer.cpp - writes the touched part of a call tree and names each id once.
#include "output/tree_writer.h"

#include <cstdlib>
#include <vector>

#include "core/uint_format.h"
#include "output/new_ids.h"

namespace kel {

namespace {
// Node lines gather here and reach the file in large writes; the bytes are those of
// "%d,%s\r\n" per line. The room starts small and doubles while a tree's lines fill it, up to
// a quarter megabyte: a small frame takes little memory, a large one fewer and larger writes,
// from a buffer that still stays in the core's cache.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* file) : file_(file) {}
  ~LineWriter() {
    Flush();
    std::free(data_);
  }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  char* Reserve(size_t n) {
    if (used_ + n > capacity_) MakeRoom(n);
    return data_ + used_;
  }
  void Commit(char* end) { used_ = size_t(end - data_); }
  void Flush() {
    if (used_) std::fwrite(data_, 1, used_, file_);
    used_ = 0;
  }

 private:
  static constexpr size_t kFirst = 64 * 1024, kMost = 256 * 1024;
  void MakeRoom(size_t n) {
    if (capacity_ >= kMost || !Grow(capacity_ ? capacity_ * 2 : kFirst)) Flush();
    if (used_ + n > capacity_ && !Grow(used_ + n + kFirst)) std::abort();
  }
  bool Grow(size_t capacity) {
    char* data = static_cast<char*>(std::realloc(data_, capacity));
    if (!data) return false;
    data_ = data;
    capacity_ = capacity;
    return true;
  }

  std::FILE* file_;
  char* data_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

// Steps of one node: false when it is skipped (with everything below it), or when there
// is no file.
bool VisitNode(CallTree* tree, MonoMethodCallNode* node, int depth, bool main, LineWriter* out) {
  if (!out || !node->touched) return false;
  bool leaf = node->children.empty();
  if (leaf && tree->kind == kLuaCpuTree && node->IsEmpty()) return false;
  if (leaf && tree->skipSmallLeaves && node->IsSmall()) return false;
  if (!node->nameWritten) {
    node->nameWritten = 1;
    NoteNewId(node, !main && depth == 1);
  }
  char* p = out->Reserve(11 + 1 + MonoMethodCallNode::kMaxLineBody + 2);
  p = AppendInt(p, depth);
  *p++ = ',';
  p += node->FormatTo(p, tree->longFormat != 0);
  *p++ = '\r';
  *p++ = '\n';
  out->Commit(p);
  return true;
}

// Clears what the frame end resets, except the dirty bits of the node's children, which the
// walk still follows.
inline void ClearVisited(MonoMethodCallNode* n) {
  n->Reset();
  n->linked = 0;
}

struct Pending {
  MonoMethodCallNode* node;
  int depth;
  uint32_t next;  // index of the next child to look at
  bool writing;   // the node's line was written: its touched children are written too
};

// Depth-first pre-order, children in ascending id order, with an explicit stack so that
// the deepest recursion of the game cannot exhaust this thread's stack. Only children whose
// dirty bit is set can be touched (or need a reset), so the walk follows those bits and
// never looks at the rest of the tree. With reset, every node it passes is cleared after
// its line, as a reset of the whole tree would leave it, in the same pass.
void Walk(CallTree* tree, MonoMethodCallNode* node, std::FILE* file, int depth, bool main, bool reset) {
  LineWriter out(file);
  LineWriter* lines = file ? &out : nullptr;
  const bool writing = VisitNode(tree, node, depth, main, lines);
  if (!writing && !reset) return;
  if (reset) ClearVisited(node);
  std::vector<Pending> stack;
  stack.reserve(64);
  stack.push_back({node, depth, 0, writing});
  while (!stack.empty()) {
    Pending& top = stack.back();
    ChildMap& children = top.node->children;
    const uint32_t next = children.NextDirty(top.next);
    if (next >= children.size()) {
      if (reset) children.ClearDirty();
      stack.pop_back();
      continue;
    }
    top.next = next + 1;
    // The nodes of one parent are far apart in memory: ask for the next ones early.
    if (next + 4 < children.size()) __builtin_prefetch(children.ChildAt(next + 4));
    MonoMethodCallNode* child = children.ChildAt(next);
    const int childDepth = top.depth + 1;
    const bool childWriting = top.writing && VisitNode(tree, child, childDepth, main, lines);
    if (reset) ClearVisited(child);
    // Below a node without dirty children there is nothing to write or reset.
    const ChildMap& below = child->children;
    if ((childWriting || reset) && below.NextDirty(0) < below.size())
      stack.push_back({child, childDepth, 0, childWriting});
  }
  NameNewIds();
}
}  // namespace

void WriteNode(CallTree* tree, MonoMethodCallNode* node, std::FILE* file, int depth, bool main) {
  if (!tree || !node || !file) return;
  Walk(tree, node, file, depth, main, false);
}

void WriteAndResetTree(CallTree* tree, std::FILE* file, bool main) {
  if (tree) Walk(tree, &tree->root, file, 0, main, true);
}

}  // namespace kel
