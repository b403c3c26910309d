// settings.h - process-wide settings that several subsystems share.
#pragma once
#include <atomic>
#include <cstdint>

namespace kel {

// Set by StartProfilerOn or StartLuaOn; never cleared. Most output exports wait for it.
extern std::atomic<bool> g_started;
// Thread that last started profiling; CPU sampling accepts only its calls.
extern std::atomic<uint64_t> mainThreadId;

// 0 off, 1 method sampling, 2 allocation tracking (StartProfilerOn).
extern std::atomic<int32_t> profilingMode;
// WinProfileCPU: 0..2 filter managed events, 3 switches method events off.
extern int32_t cpuProfileMode;
extern bool autoProfile;
extern std::atomic<bool> enterLeaveMode;
// Lua: 0 off, 1 engine samples, 3 Lua tree.
extern int32_t LuaProfileMode;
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

}  // namespace kel
