// KelCapture.cs - one capture: starts kel in the order it needs, points every channel into one
// folder, ends frames and closes the files. Runs on the game's main thread.
using System;
using System.IO;
using System.Text;
using UnityEngine;

namespace Kel
{
    public static class KelCapture
    {
        // The memory figures of the hardware monitor.
        const int HardwareMemory = 2;
        static readonly object namesGate = new object();
        static StreamWriter sampleNames;
        static KelSettings current;
        static bool luaStarted;

        public static bool Running { get; private set; }
        public static string Folder { get; private set; }
        // The last frame handed to EndFrame; -1 before the first.
        public static int LastFrame { get; private set; }

        // Starts profiling into folder (created if needed). False when kel could not bind the
        // managed runtime; nothing is recorded then.
        public static bool Start(string folder, KelSettings settings)
        {
            if (Running) Stop();
            Directory.CreateDirectory(folder);
            Folder = folder;
            current = settings;
            LastFrame = -1;
            luaStarted = false;

            // The key picks the name maps' form, so it comes before any file is opened.
            KELEngine.MarkStartTime(settings.outputKey);
            KELEngine.WinProfileCPU((int)settings.cpuMode);
            KELEngine.AutoProfileCPU(settings.autoMuteHotSamples);
            KELEngine.MultiThread(settings.allThreads);
            // Running before the start: kel's calibration runs the per-frame calls during it. On
            // a restart in the same process kel is already started, so the calibration's frame
            // end ends the current frame early; that frame's first part is lost.
            Running = true;
            if (KELEngine.StartProfilerOn(settings.ResolveRuntimeLibrary(), settings.allocations, settings.methods) != 1)
            {
                Running = false;
                KELEngine.Sampling = false;
                return false;
            }
            KELEngine.IdMapFile(PathOf(KelFiles.Names), PathOf(KelFiles.NamedIds));
            KELEngine.FrameIdMapFile(PathOf(KelFiles.FrameIds));
            KELEngine.LogIdMapFile(PathOf(KelFiles.ValueNames));
            KELEngine.LogCpuFile(PathOf(KelFiles.Cpu));
            KELEngine.LogGcFile(PathOf(KelFiles.Gc));
            KELEngine.LogFpsFile(PathOf(KelFiles.Fps));
            KELEngine.LogMemoryFile(PathOf(KelFiles.Memory));
            KELEngine.LogTimeFile(PathOf(KelFiles.Time));
            KELEngine.LogLogFile(PathOf(KelFiles.Values));
            KelSample.ShareMask();
            if (settings.hardwareMonitor)
                KELEngine.HardwareInit(PathOf(KelFiles.HardwareHeader), PathOf(KelFiles.Hardware), settings.hardwareFlushFrames);
            if (settings.timeLog)
            {
                KELEngine.InitTimeLog(PathOf(KelFiles.TimeState));
                KELEngine.SetLogFile(PathOf(KelFiles.Events));
            }
            OpenSampleNames();
            KelScreenshots.Start(folder, settings);
            return true;
        }

        // Ends frame `frame`: kel writes its trees and figures. Frame numbers must grow.
        public static void EndFrame(int frame)
        {
            if (!Running) return;
            if (current.hardwareMonitor) KELEngine.HardwareCheckAndWrite(frame, HardwareMemory);
            KELEngine.SetFrameAtEnd(frame);
            if (frame > LastFrame) LastFrame = frame;
        }

        // Closes the files; kel goes on recording in memory without writing.
        public static void Stop()
        {
            if (!Running) return;
            Running = false;
            KELEngine.Sampling = false;
            KelScreenshots.Stop();
            if (current.timeLog) KELEngine.SetLogFile("");
            if (current.hardwareMonitor) KELEngine.HardwareStop();
            KELEngine.MonoStop();
            lock (namesGate)
            {
                if (sampleNames != null) sampleNames.Dispose();
                sampleNames = null;
            }
        }

        // Profiles the game's Lua state (a lua_State*) in the same call tree, when the settings ask
        // for Lua. Call it on the main thread once the state exists.
        public static bool AttachLua(IntPtr luaState)
        {
            if (!Running || !current.lua || luaState == IntPtr.Zero) return false;
            if (!luaStarted)
            {
                // StartLuaOn makes the calling thread the profiled one, as StartProfilerOn did.
                if (!KELEngine.StartLuaOn(current.luaLibrary, current.luaEngineSamples, current.luaTree)) return false;
                KELEngine.lua_setmap_path(PathOf(KelFiles.LuaMap));
                luaStarted = true;
            }
            KELEngine.DoLuaHook(luaState, true);
            return true;
        }

        // Writes a walk of the Lua object graph (lua_dump.lo and .lk, counts in the Lua map).
        public static void DumpLua(IntPtr luaState)
        {
            if (luaStarted && luaState != IntPtr.Zero) KELEngine.LuaDumpObj(luaState, PathOf(KelFiles.LuaDump), true);
        }

        // Dumps the accumulated call tree (and, with allocations, the live object map); returns the path.
        public static string DumpCallTree()
        {
            if (!Running) return null;
            string path = PathOf("calltree_" + LastFrame + ".txt");
            KELEngine.DumpCallTree(path);
            return path;
        }

        public static string DumpObjectMap()
        {
            if (!Running) return null;
            string path = PathOf("objectmap_" + LastFrame + ".txt");
            KELEngine.DumpObjectMap(path);
            return path;
        }

        // A numbered event in the time log.
        public static void Event(int id)
        {
            if (Running && current.timeLog) KELEngine.LogTime(id);
        }

        internal static void OnSampleRegistered(KelSample sample)
        {
            lock (namesGate)
            {
                if (sampleNames != null) WriteSampleName(sample);
            }
        }

        static void OpenSampleNames()
        {
            lock (namesGate)
            {
                sampleNames = new StreamWriter(PathOf(KelFiles.SampleNames), false, new UTF8Encoding(false));
                foreach (KelSample sample in KelSample.All()) WriteSampleName(sample);
            }
        }

        static void WriteSampleName(KelSample sample)
        {
            sampleNames.Write(sample.Index + "," + sample.Name + "\r\n");
            sampleNames.Flush();
        }

        static string PathOf(string file)
        {
            return Path.Combine(Folder, file);
        }
    }
}
