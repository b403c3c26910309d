// node_store.cpp - the memory call nodes live in: handed out in order, never given back.
#include "core/node_store.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace kel {

namespace {
constexpr size_t kChunkBytes = 64 * 1024;

struct Chunk {
  Chunk* previous;  // keeps every chunk reachable from the newest one
  std::atomic<size_t> used;
  alignas(16) unsigned char data[kChunkBytes];
};

std::atomic<Chunk*> g_chunk{nullptr};
platform::NamedLock* g_newChunk = new platform::NamedLock("nodes");  // only to replace a full chunk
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
    platform::LockGuard guard(*g_newChunk);
    if (g_chunk.load(std::memory_order_acquire) != c) continue;  // another thread replaced it
    Chunk* fresh = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
    if (!fresh) return nullptr;
    fresh->previous = c;
    new (&fresh->used) std::atomic<size_t>(0);
    g_chunk.store(fresh, std::memory_order_release);
  }
}

}  // namespace kel
