// mono_binding.cpp - binds the game's Mono runtime by path (placeholder until written).
#include "mono/mono_api.h"

namespace kel::mono {

MonoApi g_mono = {};

bool BindMono(const char*) { return false; }
bool MonoBound() { return false; }

}  // namespace kel::mono
