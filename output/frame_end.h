// frame_end.h - the frame end's shared pieces: the tree writer and its id sets.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/call_tree.h"

namespace kel {

// Writes the touched part of a tree in depth-first pre-order, naming new ids.
void WriteNode(CallTree* tree, MonoMethodCallNode* node, std::FILE* file, int depth, bool main);
bool IsWrapperId(uint32_t id);
// Set by StartProfilerOn: the start of the first frame-rate interval.
void StartFrameRateClock();

}  // namespace kel
