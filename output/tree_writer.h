// tree_writer.h - writes the touched part of a call tree and names each id once.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/call_tree.h"

namespace kel {

// Writes the touched part of a tree in depth-first pre-order, naming new ids.
void WriteNode(CallTree* tree, MonoMethodCallNode* node, std::FILE* file, int depth, bool main);
// The frame end's pass: writes the tree as WriteNode does from its root (nothing without a
// file) and resets it, both for the touched part only.
void WriteAndResetTree(CallTree* tree, std::FILE* file, bool main);
// Whether a managed method's id names a runtime wrapper ("(" ...), as the writer found it.
bool IsWrapperId(uint32_t id);

}  // namespace kel
