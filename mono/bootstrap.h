// bootstrap.h - brings the managed wrapper into a game that does not reference it.
#pragma once
#include <atomic>

#include "mono/mono_api.h"

namespace kel::mono {

// Set at the first qualifying method entry, before the load begins; never cleared.
extern std::atomic<bool> wrapperLoaded;

// File the bootstrap loads: $KEL_WRAPPER_ASSEMBLY, else "KELWrapper_Windows.dll" in the
// working directory (the game's folder).
const char* WrapperAssemblyPath();

// The bootstrap pair that hook_entry installs.
void BootstrapEnter(MonoProfiler*, MonoMethod* method);
void BootstrapLeave(MonoProfiler*, MonoMethod* method);

}  // namespace kel::mono
