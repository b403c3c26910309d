// new_ids.h - ids a tree walk meets for the first time, named after the walk in its order.
#pragma once

#include "core/call_tree.h"

namespace kel {

// Notes a node whose id the walk has not handled before (threadPrefix: a depth-1 node of
// the other-threads profile). Cheap: the names are looked up in NameNewIds.
void NoteNewId(const MonoMethodCallNode* node, bool threadPrefix);
// Names every noted id that was never written, in the order noted: its entry in the name map,
// its line in the named-id list, and the wrapper check. The walk's lines do not depend on
// any of this, so doing it after them writes the same bytes; in one batch, the lookups of
// many ids are under way at once instead of one cache miss after another.
void NameNewIds();

}  // namespace kel
