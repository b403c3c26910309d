// thread_stacks.h - each thread's managed method stack, kept by its enter and leave events.
#pragma once
#include <cstdint>
#include <vector>

namespace kel {
class MonoMethodCallNode;
struct ThreadProfile;
}  // namespace kel

namespace kel::mono {

// One stack entry and what allocation tracking derived from the entries up to it. Entries
// above the top are kept: re-entering the same method there keeps what was derived.
struct StackFrame {
  uint64_t method = 0;
  MonoMethodCallNode* allocNode = nullptr;  // allocTree node of the path bottom..here
  int32_t accepted = -1;  // lowest index at or below here whose method is user code, or -1
};

// Deeper pushes are only counted, and their pops taken from the count first.
constexpr uint32_t kMaxStackDepth = 1u << 17;
// gcTree paths keep at most this many frames.
constexpr int kMaxCutFrames = 10;

struct ThreadStack {
  uint64_t threadId = 0;
  std::vector<StackFrame> frames;  // [0, depth) is the stack, bottom first
  uint32_t depth = 0;
  uint32_t overflow = 0;
  // frames below nodesValid hold allocNode for profile; below verdictsValid, accepted.
  uint32_t nodesValid = 0;
  uint32_t verdictsValid = 0;
  ThreadProfile* profile = nullptr;
  uint64_t profileMainThread = 0;  // mainThreadId when profile was looked up
  // The last cut path in the gcTree and its node.
  MonoMethodCallNode* cutNode = nullptr;
  uint64_t cutPath[kMaxCutFrames] = {};
  int cutLength = -1;  // -1: none yet

  void Push(uint64_t method) {
    if (depth >= kMaxStackDepth) {
      ++overflow;
      return;
    }
    if (depth < frames.size()) {
      StackFrame& f = frames[depth];
      if (f.method != method) {
        f.method = method;
        if (nodesValid > depth) nodesValid = depth;
        if (verdictsValid > depth) verdictsValid = depth;
      }
    } else {
      frames.push_back(StackFrame{method});
    }
    ++depth;
  }
  // A leave without an enter finds the stack empty and changes nothing.
  void Pop() {
    if (overflow)
      --overflow;
    else if (depth)
      --depth;
  }
  // Forgets everything (a dead thread's stack taken over by a new thread with its id).
  void Clear();
};

// The calling thread's stack; threadId is its CurrentThreadId. Made on first use, never null.
ThreadStack* OwnStack(uint64_t threadId);
// The stack kept for a thread id, or null.
ThreadStack* FindStack(uint64_t threadId);

}  // namespace kel::mono
