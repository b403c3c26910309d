// wrapper_ids.h - ids of the runtime's wrapper methods, which method sampling can skip.
#pragma once
#include <cstdint>

namespace kel {

// Whether a managed method's id names a runtime wrapper ("(" ...), as the tree writer found it.
bool IsWrapperId(uint32_t id);
// The tree writer notes each wrapper it names, the first time it names it.
void AddWrapperId(uint32_t id);

// How many ids are noted; it grows with every new one, so method sampling can tell that its
// remembered verdicts still hold without asking the set.
extern uint32_t wrapperIdCount;

}  // namespace kel
