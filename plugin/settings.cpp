// settings.cpp - storage and initial values of the shared settings.
#include "plugin/settings.h"

namespace kel {

// Gives each shared setting its single definition; all the initialisers are constants, so the
// values are in place before any dynamic initialisation runs, and profiling, Lua mode and
// multi-thread recording start switched off.
std::atomic<bool> g_started{false};
std::atomic<uint64_t> mainThreadId{0};
std::atomic<int32_t> profilingMode{kProfilingOff};
int32_t cpuProfileMode = kCpuShallow;
bool autoProfile = false;
std::atomic<bool> enterLeaveMode{false};
int32_t LuaProfileMode = kLuaOff;
bool skipWrappers = false;
uint32_t callDepth = 0;
std::atomic<bool> g_multiThread{false};
uint8_t* sampleMaskBuffer = nullptr;
int32_t sampleMaskSize = 131072;
int32_t lastFrame = -1;
bool g_glEnabled = false;
void* g_device = nullptr;
GraphicsApi g_graphicsApi = GraphicsApi::None;

}  // namespace kel
