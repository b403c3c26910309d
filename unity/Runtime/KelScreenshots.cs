// KelScreenshots.cs - screenshots named by frame, through kel's render events. kel reads the back
// buffer of Direct3D 9 and 11 on the render thread, so this works only in Windows players whose
// host reported the device to the plug-in.
using System;
using System.Runtime.InteropServices;
using UnityEngine;

namespace Kel
{
    internal static class KelScreenshots
    {
        // Render-event ids of our own; kel compares them with what SetEventId stored.
        const int InitEvent = 0x4B454C01;
        const int BeginDrawEvent = 0x4B454C02;
        const int EndDrawEvent = 0x4B454C03;

        static IntPtr renderEvent;
        static int every;

        [DllImport("kernel32", CharSet = CharSet.Unicode)] static extern IntPtr GetModuleHandleW(string module);
        [DllImport("kernel32", CharSet = CharSet.Ansi, BestFitMapping = false)] static extern IntPtr GetProcAddress(IntPtr module, string name);

        internal static void Start(string folder, KelSettings settings)
        {
            every = settings.screenshotEveryFrames;
            renderEvent = every > 0 ? FindRenderEvent() : IntPtr.Zero;
            if (renderEvent == IntPtr.Zero) return;
            KELEngine.SetEventId(InitEvent, BeginDrawEvent, EndDrawEvent, 0, 0);
            KELEngine.Setups(Screen.width, Screen.height, 0, 0, settings.screenshotSlices, folder + System.IO.Path.DirectorySeparatorChar);
            GL.IssuePluginEvent(renderEvent, InitEvent);
        }

        internal static void Stop()
        {
            renderEvent = IntPtr.Zero;
        }

        // Start of a frame: the frame taken at the last end-draw is copied to readable memory.
        internal static void BeginOfFrame()
        {
            if (renderEvent != IntPtr.Zero) GL.IssuePluginEvent(renderEvent, BeginDrawEvent);
        }

        // End of a frame, after rendering: request this frame's screenshot when due, and let kel
        // take it or encode the next slice of the one under way.
        internal static void EndOfFrame(int frame)
        {
            if (renderEvent == IntPtr.Zero) return;
            if (frame >= 0 && frame % every == 0) KELEngine.ScreenshotSuccess(KelFiles.ScreenshotPrefix + frame);
            GL.IssuePluginEvent(renderEvent, EndDrawEvent);
        }

        static IntPtr FindRenderEvent()
        {
            if (Application.platform != RuntimePlatform.WindowsPlayer && Application.platform != RuntimePlatform.WindowsEditor)
                return IntPtr.Zero;
            try
            {
                IntPtr kel = GetModuleHandleW("kel.dll");
                return kel == IntPtr.Zero ? IntPtr.Zero : GetProcAddress(kel, "UnityRenderEvent");
            }
            catch (Exception)
            {
                return IntPtr.Zero;
            }
        }
    }
}
