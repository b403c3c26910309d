// KelNative.cs - the raw imports of kel's 65 exported C functions, exactly as the library declares them.
// Strings go down as NUL-terminated UTF-8 bytes, one-byte flags as bytes, one-byte results as U1.
// Every plain export is cdecl; the three plug-in entry points are stdcall (the 32-bit DLL exports
// them only under their decorated names, so each has a second import for that build).
using System;
using System.Runtime.InteropServices;

namespace Kel
{
    internal static class KelNative
    {
        // "kel" resolves to Plugins/x86_64/kel.dll, Plugins/x86/kel.dll or Plugins/x86_64/libkel.so.
        internal const string Lib = "kel";
        const CallingConvention C = CallingConvention.Cdecl;
        const CallingConvention Std = CallingConvention.StdCall;

        // Plug-in entry points (stdcall) and queries.
        [DllImport(Lib, CallingConvention = Std, EntryPoint = "UnityPluginLoad")] internal static extern void UnityPluginLoad64(IntPtr unityInterfaces);
        [DllImport(Lib, CallingConvention = Std, EntryPoint = "_UnityPluginLoad@4")] internal static extern void UnityPluginLoad32(IntPtr unityInterfaces);
        [DllImport(Lib, CallingConvention = Std, EntryPoint = "UnityPluginUnload")] internal static extern void UnityPluginUnload64();
        [DllImport(Lib, CallingConvention = Std, EntryPoint = "_UnityPluginUnload@0")] internal static extern void UnityPluginUnload32();
        [DllImport(Lib, CallingConvention = Std, EntryPoint = "InitKelUnityPlugin")] internal static extern void InitKelUnityPlugin64();
        [DllImport(Lib, CallingConvention = Std, EntryPoint = "_InitKelUnityPlugin@0")] internal static extern void InitKelUnityPlugin32();
        [DllImport(Lib, CallingConvention = C)] internal static extern void AddOnCompletedCallback();
        [DllImport(Lib, CallingConvention = C)] internal static extern void AddOutputCallback();
        [DllImport(Lib, CallingConvention = C)] internal static extern void UnitySetGraphicsDevice(IntPtr device, int deviceType, int eventType);
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool SupportFeature(byte[] feature);
        [DllImport(Lib, CallingConvention = C)] internal static extern int NativeVersion();
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool EnableGL();

        // Screenshots.
        [DllImport(Lib, CallingConvention = C)] internal static extern void Setups(int w, int h, int fc, int fr, int fw, byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void NativeInit();
        [DllImport(Lib, CallingConvention = C)] internal static extern void Screenshot(byte[] fileName);
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool ScreenshotSuccess(byte[] fileName);
        [DllImport(Lib, CallingConvention = C)] internal static extern void BeginDraw();
        [DllImport(Lib, CallingConvention = C)] internal static extern void EndDraw();
        [DllImport(Lib, CallingConvention = C)] internal static extern void SetEventId(int a, int b, int c, int d, int e);
        [DllImport(Lib, CallingConvention = C)] internal static extern void UnityRenderEvent(int eventId);

        // Managed profiling.
        [DllImport(Lib, CallingConvention = C)] internal static extern int StartProfilerOn(byte[] runtimePath, byte allocations, byte methods);
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool MonoEnterLeave();
        [DllImport(Lib, CallingConvention = C)] internal static extern void MonoStop();
        [DllImport(Lib, CallingConvention = C)] internal static extern void AddFilter(byte[] text, int kind);
        [DllImport(Lib, CallingConvention = C)] internal static extern void DumpObjectMap(byte[] path);
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool hook_entry(byte[] runtimePath);
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool PreLoad(byte[] runtimePath);
        [DllImport(Lib, CallingConvention = C)] internal static extern void MultiThread(byte enabled);

        // Engine samples and custom values.
        [DllImport(Lib, CallingConvention = C)] internal static extern void KELEnginePushSample(byte[] name);
        [DllImport(Lib, CallingConvention = C)] internal static extern void KELEnginePushSampleId(int index);
        [DllImport(Lib, CallingConvention = C)] internal static extern void KELEnginePopSample();
        [DllImport(Lib, CallingConvention = C)] internal static extern void KELEnginePopSampleId(int index);
        [DllImport(Lib, CallingConvention = C)] internal static extern uint KELEngineCheckStack();
        [DllImport(Lib, CallingConvention = C)] internal static extern void RegisterSample(byte[] name, byte[] parentName);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LogSample(int index, long nanoseconds, int calls);
        [DllImport(Lib, CallingConvention = C)] internal static extern void SetSampleMask(IntPtr buffer, int size);
        [DllImport(Lib, CallingConvention = C)] internal static extern void AutoProfileCPU(byte enabled);
        [DllImport(Lib, CallingConvention = C)] internal static extern void WinProfileCPU(int mode);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LogIdMapFile(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void KELEngineLogMarker(byte[] name);
        [DllImport(Lib, CallingConvention = C)] internal static extern void KELEngineLogInt(byte[] name, int value);
        [DllImport(Lib, CallingConvention = C)] internal static extern void KELEngineLogFloat(byte[] name, float value);
        [DllImport(Lib, CallingConvention = C)] internal static extern void KELEngineLogBool(byte[] name, byte value);
        [DllImport(Lib, CallingConvention = C)] internal static extern void KELEngineLogVector(byte[] name, float x, float y, float z);

        // Output channels, frame end, id maps.
        [DllImport(Lib, CallingConvention = C)] internal static extern void MarkStartTime(byte[] key);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LogFpsFile(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LogGraphicsFile(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LogMemoryFile(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LogTimeFile(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LogGcFile(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LogLogFile(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LogCpuFile(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void SetFrameAtEnd(int frame);
        [DllImport(Lib, CallingConvention = C)] internal static extern void DumpCallTree(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void IdMapFile(byte[] path, byte[] path2);
        [DllImport(Lib, CallingConvention = C)] internal static extern void FrameIdMapFile(byte[] path);

        // Lua.
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool StartLuaOn(byte[] luaPath, byte engineSamples, byte luaTree);
        [DllImport(Lib, CallingConvention = C)] internal static extern void DoLuaHook(IntPtr luaState, byte enable);
        [DllImport(Lib, CallingConvention = C)] internal static extern int GetLuaMemory(IntPtr luaState);
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool lua_setmap_path(byte[] path);
        [DllImport(Lib, CallingConvention = C)] internal static extern void LuaDumpObj(IntPtr luaState, byte[] basePath, byte recordNames);

        // Device monitors.
        [DllImport(Lib, CallingConvention = C)] internal static extern void HardwareInit(byte[] headerPath, byte[] samplePath, int flushInterval);
        [DllImport(Lib, CallingConvention = C)] internal static extern void HardwareCheckAndWrite(int frame, int flags);
        [DllImport(Lib, CallingConvention = C)] internal static extern void HardwareStop();
        [DllImport(Lib, CallingConvention = C)] internal static extern void InitTimeLog(byte[] statePath);
        [DllImport(Lib, CallingConvention = C)] internal static extern void SetStartTime(int elapsedMs);
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool SetLogFile(byte[] fileName);
        [DllImport(Lib, CallingConvention = C)] [return: MarshalAs(UnmanagedType.U1)] internal static extern bool LogTime(int id);
    }
}
