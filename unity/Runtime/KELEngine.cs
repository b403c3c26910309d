// KELEngine.cs - the managed API over every export of kel, in the global namespace where kel looks
// for it by name: its method sampling ignores what PushSample and PopSample run through, and the
// bootstrap runs StaticInit in games that ship this assembly without referencing it.
using System;
using Kel;
using UnityEngine.Scripting;

[Preserve]
public static class KELEngine
{
    // Keep these two first and without overloads: kel takes the first method whose name begins
    // "KELEngine:PushSample (" and calls it with one string, and "KELEngine:PopSample (" with none.
    [Preserve] public static void PushSample(string name) { KelNative.KELEnginePushSample(Utf8.Name(name)); }
    [Preserve] public static void PopSample() { KelNative.KELEnginePopSample(); }

    // Run by kel's bootstrap once the assembly is loaded into a game: starts the driver.
    [Preserve] public static void StaticInit() { KelDriver.Launch(null); }

    // True from just before method sampling starts (kel's calibration runs the wrapper's calls
    // then, and they must take their usual path) until the capture stops.
    public static bool Sampling { get; internal set; }

    // Plug-in entry points and queries.
    public static void UnityPluginLoad(IntPtr unityInterfaces)
    {
        if (IntPtr.Size == 4) KelNative.UnityPluginLoad32(unityInterfaces); else KelNative.UnityPluginLoad64(unityInterfaces);
    }
    public static void UnityPluginUnload()
    {
        if (IntPtr.Size == 4) KelNative.UnityPluginUnload32(); else KelNative.UnityPluginUnload64();
    }
    public static void InitKelUnityPlugin()
    {
        if (IntPtr.Size == 4) KelNative.InitKelUnityPlugin32(); else KelNative.InitKelUnityPlugin64();
    }
    public static void AddOnCompletedCallback() { KelNative.AddOnCompletedCallback(); }
    public static void AddOutputCallback() { KelNative.AddOutputCallback(); }
    public static void UnitySetGraphicsDevice(IntPtr device, int deviceType, int eventType) { KelNative.UnitySetGraphicsDevice(device, deviceType, eventType); }
    public static bool SupportFeature(string feature) { return KelNative.SupportFeature(Utf8.Z(feature)); }
    public static int NativeVersion() { return KelNative.NativeVersion(); }
    public static bool EnableGL() { return KelNative.EnableGL(); }

    // Screenshots. path is a folder prefix: file names are appended to it as they are.
    public static void Setups(int w, int h, int fc, int fr, int fw, string path) { KelNative.Setups(w, h, fc, fr, fw, Utf8.Z(path)); }
    public static void NativeInit() { KelNative.NativeInit(); }
    public static void Screenshot(string fileName) { KelNative.Screenshot(Utf8.Z(fileName)); }
    public static bool ScreenshotSuccess(string fileName) { return KelNative.ScreenshotSuccess(Utf8.Z(fileName)); }
    public static void BeginDraw() { KelNative.BeginDraw(); }
    public static void EndDraw() { KelNative.EndDraw(); }
    public static void SetEventId(int initId, int beginDrawId, int endDrawId, int d, int e) { KelNative.SetEventId(initId, beginDrawId, endDrawId, d, e); }
    public static void UnityRenderEvent(int eventId) { KelNative.UnityRenderEvent(eventId); }

    // Managed profiling. The calling thread becomes the profiled (main) thread.
    public static int StartProfilerOn(string runtimePath, bool allocations, bool methods)
    {
        Utf8.UseCacheOnThisThread();
        Sampling = methods;
        int started = KelNative.StartProfilerOn(Utf8.Z(runtimePath), Flag(allocations), Flag(methods));
        Sampling = methods && started == 1;
        return started;
    }
    public static bool MonoEnterLeave() { return KelNative.MonoEnterLeave(); }
    public static void MonoStop() { KelNative.MonoStop(); }
    public static void AddFilter(string text, int kind) { KelNative.AddFilter(Utf8.Z(text), kind); }
    public static void DumpObjectMap(string path) { KelNative.DumpObjectMap(Utf8.Z(path)); }
    public static bool hook_entry(string runtimePath) { return KelNative.hook_entry(Utf8.Z(runtimePath)); }
    public static bool PreLoad(string runtimePath) { return KelNative.PreLoad(Utf8.Z(runtimePath)); }
    public static void MultiThread(bool enabled) { KelNative.MultiThread(Flag(enabled)); }

    // Engine samples. For samples pushed every frame prefer KelSample, which pushes by index.
    public static void PushSampleId(int index) { KelNative.KELEnginePushSampleId(index); }
    public static void PopSampleId(int index) { KelNative.KELEnginePopSampleId(index); }
    public static uint CheckStack() { return KelNative.KELEngineCheckStack(); }
    public static void RegisterSample(string name, string parentName) { KelNative.RegisterSample(Utf8.Name(name), Utf8.Name(parentName)); }
    public static void LogSample(int index, long nanoseconds, int calls) { KelNative.LogSample(index, nanoseconds, calls); }
    public static void SetSampleMask(IntPtr buffer, int size) { KelNative.SetSampleMask(buffer, size); }
    public static void AutoProfileCPU(bool enabled) { KelNative.AutoProfileCPU(Flag(enabled)); }
    public static void WinProfileCPU(int mode) { KelNative.WinProfileCPU(mode); }

    // Custom values.
    public static void LogIdMapFile(string path) { KelNative.LogIdMapFile(Utf8.Z(path)); }
    public static void LogMarker(string name) { KelNative.KELEngineLogMarker(Utf8.Name(name)); }
    public static void LogInt(string name, int value) { KelNative.KELEngineLogInt(Utf8.Name(name), value); }
    public static void LogFloat(string name, float value) { KelNative.KELEngineLogFloat(Utf8.Name(name), value); }
    public static void LogBool(string name, bool value) { KelNative.KELEngineLogBool(Utf8.Name(name), Flag(value)); }
    public static void LogVector(string name, float x, float y, float z) { KelNative.KELEngineLogVector(Utf8.Name(name), x, y, z); }

    // Output channels, frame end, id maps. MarkStartTime comes before the files are opened:
    // a null or empty key gives text name maps, any other key binary ones scrambled with it.
    public static void MarkStartTime(string key) { KelNative.MarkStartTime(string.IsNullOrEmpty(key) ? null : Utf8.Z(key)); }
    public static void LogFpsFile(string path) { KelNative.LogFpsFile(Utf8.Z(path)); }
    public static void LogGraphicsFile(string path) { KelNative.LogGraphicsFile(Utf8.Z(path)); }
    public static void LogMemoryFile(string path) { KelNative.LogMemoryFile(Utf8.Z(path)); }
    public static void LogTimeFile(string path) { KelNative.LogTimeFile(Utf8.Z(path)); }
    public static void LogGcFile(string path) { KelNative.LogGcFile(Utf8.Z(path)); }
    public static void LogLogFile(string path) { KelNative.LogLogFile(Utf8.Z(path)); }
    public static void LogCpuFile(string path) { KelNative.LogCpuFile(Utf8.Z(path)); }
    public static void SetFrameAtEnd(int frame) { KelNative.SetFrameAtEnd(frame); }
    public static void DumpCallTree(string path) { KelNative.DumpCallTree(Utf8.Z(path)); }
    public static void IdMapFile(string names, string namedIds) { KelNative.IdMapFile(Utf8.Z(names), Utf8.Z(namedIds)); }
    public static void FrameIdMapFile(string path) { KelNative.FrameIdMapFile(Utf8.Z(path)); }

    // Lua: the state pointers are the game's own lua_State*.
    public static bool StartLuaOn(string luaPath, bool engineSamples, bool luaTree) { return KelNative.StartLuaOn(Utf8.Z(luaPath), Flag(engineSamples), Flag(luaTree)); }
    public static void DoLuaHook(IntPtr luaState, bool enable) { KelNative.DoLuaHook(luaState, Flag(enable)); }
    public static int GetLuaMemory(IntPtr luaState) { return KelNative.GetLuaMemory(luaState); }
    public static bool lua_setmap_path(string path) { return KelNative.lua_setmap_path(Utf8.Z(path)); }
    public static void LuaDumpObj(IntPtr luaState, string basePath, bool recordNames) { KelNative.LuaDumpObj(luaState, Utf8.Z(basePath), Flag(recordNames)); }

    // Device monitors.
    public static void HardwareInit(string headerPath, string samplePath, int flushInterval) { KelNative.HardwareInit(Utf8.Z(headerPath), Utf8.Z(samplePath), flushInterval); }
    public static void HardwareCheckAndWrite(int frame, int flags) { KelNative.HardwareCheckAndWrite(frame, flags); }
    public static void HardwareStop() { KelNative.HardwareStop(); }
    public static void InitTimeLog(string statePath) { KelNative.InitTimeLog(Utf8.Z(statePath)); }
    public static void SetStartTime(int elapsedMs) { KelNative.SetStartTime(elapsedMs); }
    public static bool SetLogFile(string fileName) { return KelNative.SetLogFile(Utf8.Z(fileName)); }
    public static bool LogTime(int id) { return KelNative.LogTime(id); }

    static byte Flag(bool on) { return on ? (byte)1 : (byte)0; }
}
