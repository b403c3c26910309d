// LuaGame.cs - a game with a Lua part: the host runs the game's Lua update from a script's
// Update, and the capture profiles the Lua state in the same call tree.
using System;
using System.IO;
using System.Runtime.CompilerServices;
using Kel;
using UnityEngine;

namespace KelTest
{
    public sealed class LuaScript : MonoBehaviour
    {
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void RunLua(int frame);

        void Update() { RunLua(Time.frameCount); }
    }

    public static class LuaPlayer
    {
        [MethodImpl(MethodImplOptions.InternalCall)] static extern IntPtr LuaState();

        // Plays `frames` frames with the Lua setting on, then dumps the Lua objects; writes the
        // capture folder to result.txt. Returns 1, or a negative failed step.
        public static int Run(string runtime, string luaLibrary, string frames)
        {
            KelSettings settings = ScriptableObject.CreateInstance<KelSettings>();
            settings.runtimeLibrary = runtime;
            settings.lua = true;
            settings.luaLibrary = luaLibrary;
            KelDriver.Launch(settings);
            if (!KelCapture.Running) return -1;
            if (!KelCapture.AttachLua(LuaState())) return -2;
            new GameObject("lua").AddComponent<LuaScript>();
            for (int i = 0; i < int.Parse(frames); ++i) StubPlayer.RunFrame();
            KelCapture.DumpLua(LuaState());
            string folder = KelCapture.Folder;
            Application.Quit();
            File.WriteAllText(Path.Combine(Application.persistentDataPath, "result.txt"), "folder=" + folder + "\n");
            return 1;
        }
    }
}
