// settings.h - process-wide settings that several subsystems share.
#pragma once
#include <atomic>
#include <cstdint>

namespace kel {

// Set by StartProfilerOn or StartLuaOn; never cleared. Most output exports wait for it.
extern std::atomic<bool> g_started;
// Thread that last started profiling; CPU sampling accepts only its calls.
extern std::atomic<uint64_t> mainThreadId;

// What StartProfilerOn chose; its values are kProfiling*.
extern std::atomic<int32_t> profilingMode;
constexpr int32_t kProfilingOff = 0;
constexpr int32_t kProfilingMethods = 1;      // method sampling: methods and engine samples feed the CPU tree
constexpr int32_t kProfilingAllocations = 2;  // allocation tracking only

// How managed enter/leave events are filtered (WinProfileCPU); its values are kCpu*.
extern int32_t cpuProfileMode;
constexpr int32_t kCpuShallow = 0;      // call depths 1 to 3 only, filters applied
constexpr int32_t kCpuSkipHot = 1;      // every depth, minus methods that got hot and all below them
constexpr int32_t kCpuEverything = 2;   // every depth, filters applied
constexpr int32_t kCpuMethodsOff = 3;   // method events switched off

extern bool autoProfile;
extern std::atomic<bool> enterLeaveMode;

// What StartLuaOn chose; its values are kLua*.
extern int32_t LuaProfileMode;
constexpr int32_t kLuaOff = 0;
constexpr int32_t kLuaEngineSamples = 1;  // Lua calls become engine samples
constexpr int32_t kLuaTree = 3;           // Lua calls become nodes with memory growth and time
extern bool skipWrappers;
extern uint32_t callDepth;
// MultiThread: record allocations of every thread, not only the main one.
extern std::atomic<bool> g_multiThread;

// Caller-owned byte buffer flagged at frame end, and its size.
extern uint8_t* sampleMaskBuffer;
extern int32_t sampleMaskSize;

extern int32_t lastFrame;

// Per-frame graphics figures switch; nothing turns it on.
extern bool g_glEnabled;

enum class GraphicsApi : int32_t { D3D9 = 0, D3D11 = 1, None = 2 };
// The device the host reported (IDirect3DDevice9* or ID3D11Device*), not reference-counted.
extern void* g_device;
extern GraphicsApi g_graphicsApi;

inline bool Started() { return g_started.load(std::memory_order_relaxed); }
inline uint64_t MainThread() { return mainThreadId.load(std::memory_order_relaxed); }

inline int32_t ProfilingMode() { return profilingMode.load(std::memory_order_relaxed); }
inline bool MethodSamplingOn() { return ProfilingMode() == kProfilingMethods; }
inline bool AllocationTrackingOnly() { return ProfilingMode() == kProfilingAllocations; }
inline bool MethodEventsOff() { return cpuProfileMode == kCpuMethodsOff; }
inline bool LuaProfilingOn() { return LuaProfileMode != kLuaOff; }
inline bool LuaTreeMode() { return LuaProfileMode == kLuaTree; }
inline bool LuaEngineSampleMode() { return LuaProfileMode == kLuaEngineSamples; }

}  // namespace kel
