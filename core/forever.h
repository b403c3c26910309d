// forever.h - process-wide objects made once on the heap and never destroyed.
#pragma once
#include <type_traits>
#include <utility>

namespace kel {

// Tables, sets and locks that live as long as the process are held this way. The game's
// threads may still call in while the C runtime runs static destructors at exit, and nothing
// is released when the library is unloaded, so such an object must never be destroyed: a
// destroyed one would be used after its end. Forever holds only the pointer, so it has no
// destructor to run; a use costs one pointer load.
//
// The channel files are the exception: their destructors put the records still queued into
// the file at exit, as the C runtime does for its own buffers, so they stay plain globals.
template <typename T>
class Forever {
 public:
  template <typename... Args>
  explicit Forever(Args&&... args) : object_(new T(std::forward<Args>(args)...)) {}
  Forever(const Forever&) = delete;
  Forever& operator=(const Forever&) = delete;

  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }

 private:
  T* const object_;
};

static_assert(std::is_trivially_destructible<Forever<std::pair<int, int>>>::value,
              "Forever must leave nothing for the exit to destroy");

}  // namespace kel
