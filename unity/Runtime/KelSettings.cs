// KelSettings.cs - what a capture records, kept in an asset. Put one named "KelSettings" in a
// Resources folder to have the game start a capture by itself; without one, defaults apply.
using System;
using UnityEngine;

namespace Kel
{
    // How managed methods enter the call tree.
    public enum KelCpuMode
    {
        FirstThreeLevels = 0,  // only call depths 1 to 3 of each frame
        DropHotMethods = 1,    // every level, but a method entered 1000 times in a frame is dropped
        Everything = 2,
        NoMethods = 3,         // method events off; samples, values and Lua only
    }

    [CreateAssetMenu(fileName = "KelSettings", menuName = "kel/Capture Settings")]
    public sealed class KelSettings : ScriptableObject
    {
        [Tooltip("Start a capture as soon as the game starts (this asset must be Resources/KelSettings).")]
        public bool startOnLoad = true;
        [Tooltip("Folder under the persistent data path that holds one capture folder per session.")]
        public string folderName = "kel";

        [Header("Managed code")]
        public bool methods = true;
        public KelCpuMode cpuMode = KelCpuMode.DropHotMethods;
        [Tooltip("Charge managed allocations to their call paths.")]
        public bool allocations = false;
        [Tooltip("Track allocations on every thread, not only the main thread.")]
        public bool allThreads = false;
        [Tooltip("Stop sampling a KelSample that is popped 100 or more times in one frame.")]
        public bool autoMuteHotSamples = false;
        [Tooltip("The Mono runtime library; empty: the player's own (or $KEL_MONO_RUNTIME).")]
        public string runtimeLibrary = "";

        [Header("Lua")]
        public bool lua = false;
        [Tooltip("The Lua runtime library the game loads, by path or file name.")]
        public string luaLibrary = "";
        [Tooltip("Lua functions in the call tree.")]
        public bool luaTree = true;
        [Tooltip("Engine samples pushed from Lua.")]
        public bool luaEngineSamples = false;

        [Header("Monitors")]
        public bool hardwareMonitor = true;
        [Range(1, 600)] public int hardwareFlushFrames = 60;
        public bool timeLog = true;

        [Header("Output")]
        [Tooltip("Empty: text name maps. Otherwise binary name maps scrambled with this key.")]
        public string outputKey = "";
        [Tooltip("Take a screenshot every this many frames; 0: none (Direct3D 9 and 11 only).")]
        public int screenshotEveryFrames = 0;
        [Range(1, 64)] public int screenshotSlices = 4;

        // The asset in Resources, or null.
        public static KelSettings Load()
        {
            return Resources.Load<KelSettings>("KelSettings");
        }

        // The asset in Resources, else a fresh instance with the defaults.
        public static KelSettings LoadOrDefault()
        {
            KelSettings settings = Load();
            return settings != null ? settings : CreateInstance<KelSettings>();
        }

        // The runtime library to bind: the setting, else $KEL_MONO_RUNTIME, else the player's own.
        public string ResolveRuntimeLibrary()
        {
            if (!string.IsNullOrEmpty(runtimeLibrary)) return runtimeLibrary;
            string fromEnvironment = Environment.GetEnvironmentVariable("KEL_MONO_RUNTIME");
            if (!string.IsNullOrEmpty(fromEnvironment)) return fromEnvironment;
            switch (Application.platform)
            {
                case RuntimePlatform.WindowsPlayer:
                case RuntimePlatform.WindowsEditor:
                    return "mono-2.0-bdwgc.dll";
                case RuntimePlatform.OSXPlayer:
                case RuntimePlatform.OSXEditor:
                    return "libmonobdwgc-2.0.dylib";
                default:
                    return "libmonobdwgc-2.0.so";
            }
        }
    }
}
