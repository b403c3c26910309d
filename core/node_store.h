// node_store.h - the memory call nodes live in: handed out in order, never given back.
#pragma once
#include <cstddef>

namespace kel {

// Room for one object of size bytes (8-aligned) from shared chunks; safe from any thread.
// Nodes live as long as the process, so there is no per-node allocation header to pay.
void* NodeStoreAllocate(size_t size);

}  // namespace kel
