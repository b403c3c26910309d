// KelFrameHook.cs - hooks the capture into Unity's player loop: one step at the start of every
// frame and one after its rendering, where the frame ends.
using System;
using System.Collections.Generic;
using UnityEngine;
using UnityEngine.LowLevel;
using UnityEngine.PlayerLoop;

namespace Kel
{
    public static class KelFrameHook
    {
        // Marker types naming the two steps in the player loop.
        public struct KelBeginFrame { }
        public struct KelEndFrame { }

        static bool installed;

        internal static void Install()
        {
            if (installed) return;
            PlayerLoopSystem loop = PlayerLoop.GetCurrentPlayerLoop();
            bool begin = Insert(ref loop, typeof(EarlyUpdate), new PlayerLoopSystem { type = typeof(KelBeginFrame), updateDelegate = BeginOfFrame }, true);
            bool end = Insert(ref loop, typeof(PostLateUpdate), new PlayerLoopSystem { type = typeof(KelEndFrame), updateDelegate = EndOfFrame }, false);
            PlayerLoopSystem[] top = loop.subSystemList ?? new PlayerLoopSystem[0];
            if (!begin) top = Without(top, typeof(KelBeginFrame));
            if (!end) top = Without(top, typeof(KelEndFrame));
            // A loop without the usual phases still gets both steps, around everything else.
            if (!begin) top = Concat(new[] { new PlayerLoopSystem { type = typeof(KelBeginFrame), updateDelegate = BeginOfFrame } }, top);
            if (!end) top = Concat(top, new[] { new PlayerLoopSystem { type = typeof(KelEndFrame), updateDelegate = EndOfFrame } });
            loop.subSystemList = top;
            PlayerLoop.SetPlayerLoop(loop);
            installed = true;
        }

        public static void BeginOfFrame()
        {
            if (KelCapture.Running) KelScreenshots.BeginOfFrame();
        }

        public static void EndOfFrame()
        {
            if (!KelCapture.Running) return;
            // During kel's calibration the call takes its usual path with a frame kel ignores.
            int frame = KelCapture.Calibrating ? -1 : Time.frameCount + KelCapture.FrameOffset;
            KelScreenshots.EndOfFrame(frame);
            KelCapture.EndFrame(frame);
        }

        // Puts step first or last into the phase of type phase; false when the loop lacks it. A
        // step of the same name left by an earlier load of this assembly (the editor keeps the
        // loop across play sessions) is replaced, so each frame ends once.
        static bool Insert(ref PlayerLoopSystem loop, Type phase, PlayerLoopSystem step, bool first)
        {
            if (loop.subSystemList == null) return false;
            for (int i = 0; i < loop.subSystemList.Length; ++i)
            {
                if (loop.subSystemList[i].type != phase) continue;
                PlayerLoopSystem[] steps = Without(loop.subSystemList[i].subSystemList, step.type);
                loop.subSystemList[i].subSystemList = first ? Concat(new[] { step }, steps) : Concat(steps, new[] { step });
                return true;
            }
            return false;
        }

        static PlayerLoopSystem[] Without(PlayerLoopSystem[] steps, Type type)
        {
            List<PlayerLoopSystem> kept = new List<PlayerLoopSystem>();
            if (steps != null)
                foreach (PlayerLoopSystem step in steps)
                    if (step.type == null || step.type.FullName != type.FullName) kept.Add(step);
            return kept.ToArray();
        }

        static PlayerLoopSystem[] Concat(PlayerLoopSystem[] a, PlayerLoopSystem[] b)
        {
            PlayerLoopSystem[] all = new PlayerLoopSystem[a.Length + b.Length];
            a.CopyTo(all, 0);
            b.CopyTo(all, a.Length);
            return all;
        }
    }
}
