// KELWrapper_Windows.cs - the managed wrapper a game ships with kel: thin [DllImport] calls.
// kel looks this assembly and its PushSample/PopSample up by name to learn which managed
// methods belong to the wrapper, so that they stay out of the game's call tree.
using System;
using System.Runtime.InteropServices;

public static class KELEngine
{
    const string Kel = "kel";

    [DllImport(Kel)] static extern void MarkStartTime(string key);
    [DllImport(Kel)] static extern int StartProfilerOn(string runtimePath, [MarshalAs(UnmanagedType.U1)] bool allocations,
                                                      [MarshalAs(UnmanagedType.U1)] bool methods);
    [DllImport(Kel)] static extern void WinProfileCPU(int mode);
    [DllImport(Kel)] static extern void MonoStop();
    [DllImport(Kel)] static extern void MultiThread([MarshalAs(UnmanagedType.U1)] bool enabled);

    [DllImport(Kel)] static extern void IdMapFile(string names, string namedIds);
    [DllImport(Kel)] static extern void FrameIdMapFile(string path);
    [DllImport(Kel)] static extern void LogIdMapFile(string path);
    [DllImport(Kel)] static extern void LogCpuFile(string path);
    [DllImport(Kel)] static extern void LogGcFile(string path);
    [DllImport(Kel)] static extern void LogFpsFile(string path);
    [DllImport(Kel)] static extern void LogMemoryFile(string path);
    [DllImport(Kel)] static extern void LogTimeFile(string path);
    [DllImport(Kel)] static extern void LogLogFile(string path);
    [DllImport(Kel)] static extern void SetFrameAtEnd(int frame);
    [DllImport(Kel)] static extern void DumpCallTree(string path);
    [DllImport(Kel)] static extern void DumpObjectMap(string path);

    [DllImport(Kel)] static extern void KELEnginePushSample(string name);
    [DllImport(Kel)] static extern void KELEnginePopSample();
    [DllImport(Kel)] static extern void KELEnginePushSampleId(int index);
    [DllImport(Kel)] static extern void KELEnginePopSampleId(int index);
    [DllImport(Kel)] static extern uint KELEngineCheckStack();
    [DllImport(Kel)] static extern void RegisterSample(string name, string parentName);
    [DllImport(Kel)] static extern void LogSample(int index, long nanoseconds, int calls);

    [DllImport(Kel)] static extern void KELEngineLogMarker(string name);
    [DllImport(Kel)] static extern void KELEngineLogInt(string name, int value);
    [DllImport(Kel)] static extern void KELEngineLogFloat(string name, float value);
    [DllImport(Kel)] static extern void KELEngineLogBool(string name, [MarshalAs(UnmanagedType.U1)] bool value);
    [DllImport(Kel)] static extern void KELEngineLogVector(string name, float x, float y, float z);

    [DllImport(Kel)] static extern void HardwareInit(string headerPath, string samplePath, int flushInterval);
    [DllImport(Kel)] static extern void HardwareCheckAndWrite(int frame, int flags);
    [DllImport(Kel)] static extern void HardwareStop();
    [DllImport(Kel)] static extern void InitTimeLog(string statePath);
    [DllImport(Kel)] [return: MarshalAs(UnmanagedType.U1)] static extern bool SetLogFile(string name);
    [DllImport(Kel)] [return: MarshalAs(UnmanagedType.U1)] static extern bool LogTime(int id);

    public const int HardwareMemory = 2;
    static int registered;
    static string outputDir;

    // Starts method sampling (and allocation tracking when asked) and opens every output file in
    // dir. key null: text name maps; otherwise binary ones scrambled with the key. Returns false
    // when profiling did not start.
    public static bool Start(string runtimePath, string dir, string key, int cpuMode, bool allocations, bool methods)
    {
        outputDir = dir;
        MarkStartTime(key);  // before the name maps are opened: it picks their form
        WinProfileCPU(cpuMode);
        if (StartProfilerOn(runtimePath, allocations, methods) != 1) return false;
        if (allocations) MultiThread(true);  // the game's worker threads allocate too
        IdMapFile(dir + "/names.txt", dir + "/named_ids.txt");
        FrameIdMapFile(dir + "/frame_ids.txt");
        LogIdMapFile(dir + "/value_names.txt");
        LogCpuFile(dir + "/cpu.txt");
        LogGcFile(dir + "/gc.txt");
        LogFpsFile(dir + "/fps.txt");
        LogMemoryFile(dir + "/memory.txt");
        LogTimeFile(dir + "/time.txt");
        LogLogFile(dir + "/values.txt");
        HardwareInit(dir + "/hardware_header.txt", dir + "/hardware.txt", 60);
        InitTimeLog(dir + "/time_state.txt");
        SetLogFile(dir + "/events.txt");
        return true;
    }

    // Closes the files: the time log and the memory samples first, then every profile file.
    public static void Stop()
    {
        SetLogFile("");
        HardwareStop();
        MonoStop();
    }

    public static void PushSample(string name) { KELEnginePushSample(name); }
    public static void PopSample() { KELEnginePopSample(); }
    public static void PushSampleId(int index) { KELEnginePushSampleId(index); }
    public static void PopSampleId(int index) { KELEnginePopSampleId(index); }
    public static uint CheckStack() { return KELEngineCheckStack(); }

    // A sample whose time the game measures itself; returns its index for Report.
    public static int Register(string name, string parentName)
    {
        RegisterSample(name, parentName);
        return registered++;
    }
    public static void Report(int index, long nanoseconds, int calls) { LogSample(index, nanoseconds, calls); }

    public static void Marker(string name) { KELEngineLogMarker(name); }
    public static void Value(string name, int value) { KELEngineLogInt(name, value); }
    public static void Value(string name, float value) { KELEngineLogFloat(name, value); }
    public static void Value(string name, bool value) { KELEngineLogBool(name, value); }
    public static void Value(string name, float x, float y, float z) { KELEngineLogVector(name, x, y, z); }

    // The allocation paths recorded so far and the objects still alive on them.
    public static void DumpAllocations()
    {
        DumpCallTree(outputDir + "/call_tree.txt");
        DumpObjectMap(outputDir + "/object_map.txt");
    }

    public static void Event(int id) { LogTime(id); }
    public static void EndFrame(int frame)
    {
        HardwareCheckAndWrite(frame, HardwareMemory);
        SetFrameAtEnd(frame);
    }
}
