// node_store.cpp - the memory call nodes live in: handed out in order, never given back.
#include "core/node_store.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace kel {

namespace {
constexpr size_t kChunkBytes = 64 * 1024;

struct Chunk {
  Chunk* previous;  // keeps every chunk reachable from the newest one
  std::atomic<size_t> used;
  alignas(16) unsigned char data[kChunkBytes];
};

std::atomic<Chunk*> g_chunk{nullptr};
}  // namespace

void* NodeStoreAllocate(size_t size) {
  size = (size + 7) & ~size_t(7);
  if (size > kChunkBytes) return nullptr;
  for (;;) {
    Chunk* c = g_chunk.load(std::memory_order_acquire);
    if (c) {
      size_t at = c->used.fetch_add(size, std::memory_order_relaxed);
      if (at + size <= kChunkBytes) return c->data + at;
    }
    // Full: offer a new chunk. When another thread replaced it first, use theirs.
    Chunk* fresh = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
    if (!fresh) return nullptr;
    fresh->previous = c;
    new (&fresh->used) std::atomic<size_t>(0);
    if (!g_chunk.compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) std::free(fresh);
  }
}

}  // namespace kel
