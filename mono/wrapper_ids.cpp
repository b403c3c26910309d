// wrapper_ids.cpp - ids of the runtime's wrapper methods, which method sampling can skip.
#include "mono/wrapper_ids.h"

#include "core/forever.h"
#include "core/method_set.h"

namespace kel {

uint32_t wrapperIdCount = 0;

namespace {
// Never cleared; open addressing, as it is asked on every managed event.
Forever<MethodSet> g_wrapperIds;
}  // namespace

bool IsWrapperId(uint32_t id) { return g_wrapperIds->Contains(id); }

void AddWrapperId(uint32_t id) {
  g_wrapperIds->Insert(id);
  wrapperIdCount = uint32_t(g_wrapperIds->size());
}

}  // namespace kel
