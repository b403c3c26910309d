// name_registry.h - interns names of samples and Lua functions to process-unique ids.
#pragma once
#include <cstdint>

namespace kel {

// Address of a never-freed zero-filled 32-byte block: never 0, never a method handle.
using NameId = uint64_t;

constexpr int kMaxNameLength = 200;

NameId NewNameId();
// Returns the id of name (its first 200 bytes), making one if needed; 0 on failure.
NameId Intern(const char* name);
// Binds id -> name in the reverse direction only; false when id is already bound.
bool BindName(NameId id, const char* name);
// The bound text, or null.
const char* NameOf(NameId id);

}  // namespace kel
