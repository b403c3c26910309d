// BootGame.cs - a game that knows nothing of kel: its first Update is where kel's bootstrap
// brings the wrapper in, whose StaticInit starts the driver with the default settings.
using System;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using UnityEngine;

namespace KelBoot
{
    public static class Game
    {
        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Update() { }

        // Returns 1 when the wrapper arrived from bytes and captured `frames` frames.
        public static int Run(string frames)
        {
            Update();
            Assembly wrapper = null;
            foreach (Assembly assembly in AppDomain.CurrentDomain.GetAssemblies())
                if (assembly.GetName().Name == "KELWrapper_Windows") wrapper = assembly;
            if (wrapper == null) return -1;
            Type capture = wrapper.GetType("Kel.KelCapture");
            if (!(bool)capture.GetProperty("Running").GetValue(null, null)) return -2;
            int count = int.Parse(frames);
            for (int i = 0; i < count; ++i) StubPlayer.RunFrame();
            string folder = (string)capture.GetProperty("Folder").GetValue(null, null);
            Application.Quit();
            File.WriteAllText(Path.Combine(Application.persistentDataPath, "result.txt"),
                "folder=" + folder + "\nlocation=" + wrapper.Location + "\nrunning=" +
                ((bool)capture.GetProperty("Running").GetValue(null, null) ? 1 : 0) + "\n");
            return 1;
        }
    }
}
