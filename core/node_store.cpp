// node_store.cpp - the memory call nodes and names live in: handed out in order, never given back.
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
  alignas(64) unsigned char data[kChunkBytes];
};

// Chunks filled by bumping an offset; a full one is replaced without a lock.
class Store {
 public:
  void* Allocate(size_t size, size_t align) {
    size = (size + align - 1) & ~(align - 1);
    if (size > kChunkBytes) return nullptr;
    for (;;) {
      Chunk* c = chunk_.load(std::memory_order_acquire);
      if (c) {
        size_t at = c->used.fetch_add(size, std::memory_order_relaxed);
        if (at + size <= kChunkBytes) return c->data + at;
      }
      // Full: offer a new chunk. When another thread replaced it first, use theirs.
      void* memory = std::malloc(sizeof(Chunk) + 63);
      if (!memory) return nullptr;
      // The chunk starts on a cache line; the unaligned start is kept for nobody, as the
      // chunk is never freed (its address stays reachable through the newer chunks).
      auto* fresh = reinterpret_cast<Chunk*>((reinterpret_cast<uintptr_t>(memory) + 63) & ~uintptr_t(63));
      fresh->previous = c;
      new (&fresh->used) std::atomic<size_t>(0);
      if (!chunk_.compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) std::free(memory);
    }
  }

 private:
  std::atomic<Chunk*> chunk_{nullptr};
};

Store g_nodes, g_records;
}  // namespace

void* NodeStoreAllocate(size_t size) { return g_nodes.Allocate(size, size % 64 == 0 ? 64 : 8); }

void* RecordStoreAllocate(size_t size) { return g_records.Allocate(size, 8); }

}  // namespace kel
