// method_names.h - what a managed method's key stands for: its name and whether it is user code.
#pragma once
#include <cstdint>

namespace kel::mono {

// The runtime's full name of method, with its signature when signature is 1; null without a
// bound runtime. The runtime keeps the text; it is never released here.
const char* MethodFullName(uint64_t method, int32_t signature);
// User code: an included namespace or class, not removed by the method or namespace excludes.
bool IsUserMethod(uint64_t method);
// Hands both to core, which asks them of method nodes; done while the library loads.
bool SetMethodHooks();

}  // namespace kel::mono
