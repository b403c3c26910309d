// exports.h - the whole C interface of kel: 65 functions, each defined by its subsystem.
// One-byte flag arguments are taken as bytes: any non-zero value is on.
#pragma once
#include "plugin/export.h"

// Plug-in entry points and queries (plugin/).
KEL_STDCALL_EXPORT void KEL_STDCALL UnityPluginLoad(void* unityInterfaces);
// On 32-bit Windows a stdcall name carries the byte count of its parameters, @0 here. A changed
// parameter list therefore changes the decorated name that the module-definition file deals with.
KEL_STDCALL_EXPORT void KEL_STDCALL UnityPluginUnload();
KEL_STDCALL_EXPORT void KEL_STDCALL InitKelUnityPlugin();
KEL_EXPORT void AddOnCompletedCallback();
KEL_EXPORT void AddOutputCallback();
// Only device types 1 and 2 store the device and its API. Any other type leaves both as an earlier
// call set them, so a shutdown report with another code does not clear the pointer.
KEL_EXPORT void UnitySetGraphicsDevice(void* device, int32_t deviceType, int32_t eventType);
// The match is exact and case-sensitive, and null answers false. The result is a one-byte C++
// bool: a caller that declares a four-byte return type may read stray upper bits.
KEL_EXPORT bool SupportFeature(const char* feature);
KEL_EXPORT int32_t NativeVersion();
// A query despite its name: it returns g_glEnabled and switches nothing.
KEL_EXPORT bool EnableGL();

// Screenshots (screenshot/).
KEL_EXPORT void Setups(int32_t w, int32_t h, int32_t fc, int32_t fr, int32_t fw, const char* path);
KEL_EXPORT void NativeInit();
KEL_EXPORT void Screenshot(const char* fileName);
KEL_EXPORT bool ScreenshotSuccess(const char* fileName);
KEL_EXPORT void BeginDraw();
KEL_EXPORT void EndDraw();
KEL_EXPORT void SetEventId(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
KEL_EXPORT void UnityRenderEvent(int32_t eventId);

// Managed profiling (mono/, core/).
KEL_EXPORT int32_t StartProfilerOn(const char* runtimePath, uint8_t allocations, uint8_t methods);
KEL_EXPORT bool MonoEnterLeave();
KEL_EXPORT void AddFilter(const char* text, int32_t kind);
KEL_EXPORT void DumpObjectMap(const char* path);
KEL_EXPORT bool hook_entry(const char* runtimePath);
KEL_EXPORT bool PreLoad(const char* runtimePath);
KEL_EXPORT void MultiThread(uint8_t enabled);
KEL_EXPORT void WinProfileCPU(int32_t mode);

// Engine samples and custom values (engine/).
KEL_EXPORT void KELEnginePushSample(const char* name);
KEL_EXPORT void KELEnginePushSampleId(int32_t index);
KEL_EXPORT void KELEnginePopSample();
KEL_EXPORT void KELEnginePopSampleId(int32_t index);
KEL_EXPORT uint32_t KELEngineCheckStack();
KEL_EXPORT void RegisterSample(const char* name, const char* parentName);
// C linkage leaves parameter types out of the symbol, so a caller with a wrong signature still
// binds. If it passed nanoseconds as 32 bits, a 32-bit build would read calls from the wrong stack
// slot.
KEL_EXPORT void LogSample(int32_t index, int64_t nanoseconds, int32_t calls);
KEL_EXPORT void SetSampleMask(void* buffer, int32_t size);
KEL_EXPORT void AutoProfileCPU(uint8_t enabled);
// Ignored before the start and while a map is open. Otherwise it installs the naming callback and
// makes the value tables even when the file fails to open. With a file, it writes the names known
// so far under the values' lock, so a value named by another thread cannot slip between that list
// and the callback.
KEL_EXPORT void LogIdMapFile(const char* path);
KEL_EXPORT void KELEngineLogMarker(const char* name);
KEL_EXPORT void KELEngineLogInt(const char* name, int32_t value);
KEL_EXPORT void KELEngineLogFloat(const char* name, float value);
KEL_EXPORT void KELEngineLogBool(const char* name, uint8_t value);
KEL_EXPORT void KELEngineLogVector(const char* name, float x, float y, float z);

// Output channels, frame end, id maps (output/).
KEL_EXPORT void MarkStartTime(const char* key);
KEL_EXPORT void LogFpsFile(const char* path);
KEL_EXPORT void LogGraphicsFile(const char* path);
KEL_EXPORT void LogMemoryFile(const char* path);
KEL_EXPORT void LogTimeFile(const char* path);
KEL_EXPORT void LogGcFile(const char* path);
KEL_EXPORT void LogLogFile(const char* path);
KEL_EXPORT void LogCpuFile(const char* path);
KEL_EXPORT void MonoStop();
KEL_EXPORT void SetFrameAtEnd(int32_t frame);
KEL_EXPORT void DumpCallTree(const char* path);
KEL_EXPORT void IdMapFile(const char* path, const char* path2);
KEL_EXPORT void FrameIdMapFile(const char* path);

// Lua (lua/).
KEL_EXPORT bool StartLuaOn(const char* luaPath, uint8_t engineSamples, uint8_t luaTree);
KEL_EXPORT void DoLuaHook(void* luaState, uint8_t enable);
KEL_EXPORT int32_t GetLuaMemory(void* luaState);
KEL_EXPORT bool lua_setmap_path(const char* path);
KEL_EXPORT void LuaDumpObj(void* luaState, const char* basePath, uint8_t recordNames);

// Device monitors (monitors/).
KEL_EXPORT void HardwareInit(const char* headerPath, const char* samplePath, int32_t flushInterval);
KEL_EXPORT void HardwareCheckAndWrite(int32_t frame, int32_t flags);
KEL_EXPORT void HardwareStop();
KEL_EXPORT void InitTimeLog(const char* statePath);
// A signed 32-bit count of milliseconds ends at 2147483647, a little under 24.9 days.
KEL_EXPORT void SetStartTime(int32_t elapsedMs);
KEL_EXPORT bool SetLogFile(const char* fileName);
KEL_EXPORT bool LogTime(int32_t id);
