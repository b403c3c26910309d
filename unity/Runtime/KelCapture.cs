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
        // kel takes a frame end only with a number above the last one it took, for the life of the
        // process; the editor starts each play session at frame 1 again (and reloads the managed
        // side), so the last number handed to kel is kept in the process's environment.
        const string LastFrameVariable = "KEL_LAST_FRAME";
        // kel also names each id once per process, so a later capture's maps lack what earlier
        // captures of the process named: their maps are copied in beside (names_1.txt ...), and
        // the reader combines the maps of a folder. The folders so far are kept here.
        const string CapturesVariable = "KEL_PROCESS_CAPTURES";
        static readonly string[] ProcessMaps = { KelFiles.Names, KelFiles.NamedIds, KelFiles.ValueNames };
        static readonly object namesGate = new object();
        static StreamWriter sampleNames;
        static KelSettings current;
        static bool luaStarted;

        public static bool Running { get; private set; }
        public static string Folder { get; private set; }
        // The last frame handed to EndFrame; -1 before the first.
        public static int LastFrame { get; private set; } = -1;
        // Added to the engine's frame count: non-zero when an earlier capture of this process
        // ended frames numbered above the current count.
        public static int FrameOffset { get; private set; }
        // True while kel runs its calibration, inside StartProfilerOn.
        internal static bool Calibrating { get; private set; }

        // Starts profiling into folder (created if needed). False when the folder cannot be made
        // or kel could not bind the managed runtime; nothing is recorded then.
        public static bool Start(string folder, KelSettings settings)
        {
            if (Running) Stop();
            try
            {
                Directory.CreateDirectory(folder);
            }
            catch (Exception e)
            {
                if (e is IOException || e is UnauthorizedAccessException || e is ArgumentException) return false;
                throw;
            }
            Folder = folder;
            current = settings;
            FrameOffset = Math.Max(0, ProcessLastFrame() + 1 - Time.frameCount);
            LastFrame = -1;
            luaStarted = false;

            // The key picks the name maps' form, so it comes before any file is opened.
            KELEngine.MarkStartTime(settings.outputKey);
            KELEngine.WinProfileCPU((int)settings.cpuMode);
            KELEngine.AutoProfileCPU(settings.autoMuteHotSamples);
            KELEngine.MultiThread(settings.allThreads);
            // Running before the start: kel's calibration runs the per-frame calls during it.
            Running = true;
            Calibrating = true;
            int started = KELEngine.StartProfilerOn(settings.ResolveRuntimeLibrary(), settings.allocations, settings.methods);
            Calibrating = false;
            if (started != 1)
            {
                Running = false;
                KELEngine.Sampling = false;
                RemoveIfEmpty(folder);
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
            CopyEarlierMaps();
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
            if (LastFrame > RecordedLastFrame()) Environment.SetEnvironmentVariable(LastFrameVariable, LastFrame.ToString());
            Environment.SetEnvironmentVariable(CapturesVariable, Environment.GetEnvironmentVariable(CapturesVariable) + Folder + Path.PathSeparator);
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
                try
                {
                    sampleNames = new StreamWriter(PathOf(KelFiles.SampleNames), false, new UTF8Encoding(false));
                }
                catch (Exception e)
                {
                    // Like kel's own files: a file that cannot be opened is left out.
                    if (!(e is IOException || e is UnauthorizedAccessException)) throw;
                    return;
                }
                foreach (KelSample sample in KelSample.All()) WriteSampleName(sample);
            }
        }

        static void WriteSampleName(KelSample sample)
        {
            sampleNames.Write(sample.Index + "," + sample.Name + "\r\n");
            sampleNames.Flush();
        }

        static void RemoveIfEmpty(string folder)
        {
            try
            {
                if (Directory.GetFileSystemEntries(folder).Length == 0) Directory.Delete(folder);
            }
            catch (IOException)
            {
            }
            catch (UnauthorizedAccessException)
            {
            }
        }

        static void CopyEarlierMaps()
        {
            string[] earlier = (Environment.GetEnvironmentVariable(CapturesVariable) ?? "")
                .Split(new[] { Path.PathSeparator }, StringSplitOptions.RemoveEmptyEntries);
            for (int i = 0; i < earlier.Length; ++i)
            {
                foreach (string map in ProcessMaps)
                {
                    string from = Path.Combine(earlier[i], map);
                    string to = PathOf(Path.GetFileNameWithoutExtension(map) + "_" + (i + 1) + Path.GetExtension(map));
                    try
                    {
                        if (File.Exists(from)) File.Copy(from, to, true);
                    }
                    catch (IOException)
                    {
                        // A capture deleted meanwhile: its names stay unknown, the capture goes on.
                    }
                    catch (UnauthorizedAccessException)
                    {
                    }
                }
            }
        }

        // The highest frame any capture of this process handed to kel.
        static int ProcessLastFrame()
        {
            return Math.Max(RecordedLastFrame(), LastFrame);
        }

        static int RecordedLastFrame()
        {
            int last;
            return int.TryParse(Environment.GetEnvironmentVariable(LastFrameVariable), out last) ? last : -1;
        }

        static string PathOf(string file)
        {
            return Path.Combine(Folder, file);
        }
    }
}
