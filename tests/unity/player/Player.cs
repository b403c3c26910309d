// Player.cs - a game that ships the package: it starts the driver with its settings, plays
// frames on the stand-in player, pushes samples by index and by name, logs values and quits.
using System;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using Kel;
using UnityEngine;

namespace KelTest
{
    public sealed class Spinner : MonoBehaviour
    {
        static readonly KelSample Physics = KelSample.Get("Physics");
        static readonly KelSample Pathing = KelSample.Get("Wegfindung \u00fc\u2013\u00df");
        // Popped 150 times a frame: hot enough for kel to flag it when auto muting is on. Its body
        // calls a method, so its node is no leaf (kel leaves out leaves under 100 microseconds).
        internal static readonly KelSample Hot = KelSample.Get("Hot");
        static int sink;

        void Update()
        {
            int frame = Time.frameCount;
            using (Physics.Scope())
            {
                Work(200);
                using (Pathing.Scope()) Work(100);
            }
            for (int i = 0; i < 150; ++i)
                using (Hot.Scope()) Work(1);
            KELEngine.PushSample("Gr\u00f6\u00dfe");
            Work(50);
            KELEngine.PopSample();
            KELEngine.LogInt("spinner.frame", frame);
            KELEngine.LogFloat("spinner.half", frame * 0.5f);
            KELEngine.LogBool("spinner.even", frame % 2 == 0);
            KELEngine.LogVector("spinner.pos", frame, 1f, -1f);
            if (frame % 50 == 0) KELEngine.LogMarker("spinner.fifty");
            KelCapture.Event(frame % 7);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Work(int n)
        {
            for (int i = 0; i < n; ++i) sink += i * i;
        }
    }

    public static class Player
    {
        // The frame-end steps in the player loop after the hook is installed again, as a new load
        // of the package's assembly (the editor's next play session) does.
        static int EndStepsAfterReload()
        {
            Type hook = typeof(KelFrameHook);
            hook.GetField("installed", BindingFlags.Static | BindingFlags.NonPublic).SetValue(null, false);
            hook.GetMethod("Install", BindingFlags.Static | BindingFlags.NonPublic).Invoke(null, null);
            return Count(UnityEngine.LowLevel.PlayerLoop.GetCurrentPlayerLoop(), typeof(KelFrameHook.KelEndFrame));
        }

        static int Count(UnityEngine.LowLevel.PlayerLoopSystem system, Type type)
        {
            int n = system.type == type ? 1 : 0;
            if (system.subSystemList != null)
                foreach (UnityEngine.LowLevel.PlayerLoopSystem step in system.subSystemList) n += Count(step, type);
            return n;
        }

        // A capture that cannot start (runtime not bound, or no folder): the game plays on and
        // nothing is pushed. Returns 1 when nothing runs and every frame played.
        public static int RunWithoutCapture(string runtime, string frames)
        {
            KelSettings settings = ScriptableObject.CreateInstance<KelSettings>();
            settings.runtimeLibrary = runtime;
            KelDriver.Launch(settings);
            if (KelCapture.Running || KELEngine.Sampling) return -1;
            new GameObject("game").AddComponent<Spinner>();
            for (int i = 0; i < int.Parse(frames); ++i) StubPlayer.RunFrame();
            if (KELEngine.CheckStack() != 0) return -2;
            Application.Quit();
            return 1;
        }

        // Plays `sessions` sessions of `frames` frames each with method sampling in CPU mode
        // `mode`, as play sessions in one editor process: each starts at frame 1 again. Writes what
        // it saw to result.txt in the persistent data path. Returns 1, or a negative failed step.
        public static int Run(string runtime, string mode, string frames, string key, string sessions, string autoMute)
        {
            string result = "";
            for (int session = 1; session <= int.Parse(sessions); ++session)
            {
                if (session > 1) StubPlayer.EndSession();
                KelSettings settings = ScriptableObject.CreateInstance<KelSettings>();
                settings.runtimeLibrary = runtime;
                settings.cpuMode = (KelCpuMode)int.Parse(mode);
                settings.outputKey = key;
                settings.autoMuteHotSamples = autoMute == "1";
                KelDriver.Launch(settings);
                if (!KelCapture.Running) return -1;
                new GameObject("game").AddComponent<Spinner>();
                int count = int.Parse(frames);
                for (int i = 0; i < count; ++i) StubPlayer.RunFrame();
                string folder = KelCapture.Folder;
                uint open = KELEngine.CheckStack();
                Application.Quit();
                string suffix = session == 1 ? "" : session.ToString();
                result += "folder" + suffix + "=" + folder + "\nopen" + suffix + "=" + open + "\nlast" + suffix + "=" +
                          KelCapture.LastFrame + "\nrunning" + suffix + "=" + (KelCapture.Running ? 1 : 0) +
                          "\nmuted" + suffix + "=" + (Spinner.Hot.Muted ? 1 : 0) + "\n";
            }
            File.WriteAllText(Path.Combine(Application.persistentDataPath, "result.txt"),
                              result + "checks=" + KelCallBack.Profiler.Checks + "\nendsteps=" + EndStepsAfterReload() + "\n");
            return 1;
        }
    }
}
