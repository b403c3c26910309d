// node_store.h - the memory call nodes and names live in: handed out in order, never given back.
#pragma once
#include <cstddef>

namespace kel {

// Room for one call node of size bytes, on a cache line of its own when size is 64; safe
// from any thread. Nodes live as long as the process: no per-node allocation header to pay.
void* NodeStoreAllocate(size_t size);
// Room for size bytes (8-aligned) of other never-freed records, such as interned names.
void* RecordStoreAllocate(size_t size);

}  // namespace kel
