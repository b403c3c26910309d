// sample_mask.cpp - sample indices popped too often in a frame, flagged for the caller.
#include "engine/sample_mask.h"

#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

Forever<std::set<int32_t>> sampleMaskIds;

// Bytes are only ever set here; clearing them is the caller's business.
void DrainSampleMask() {
  if (sampleMaskIds->empty() || !sampleMaskBuffer) return;
  for (int32_t index : *sampleMaskIds)
    if (index >= 0 && index < sampleMaskSize) sampleMaskBuffer[index] = 1;
  sampleMaskIds->clear();
}

}  // namespace kel

KEL_EXPORT void SetSampleMask(void* buffer, int32_t size) {
  kel::sampleMaskBuffer = static_cast<uint8_t*>(buffer);
  kel::sampleMaskSize = size;
}
