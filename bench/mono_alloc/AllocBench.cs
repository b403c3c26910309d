// AllocBench.cs - an allocation-heavy managed workload: a loop of small objects at the bottom
// of a call stack of chosen depth.
using System;
using System.Diagnostics;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

public static class AllocBench
{
    [DllImport("kel")] static extern int StartProfilerOn(string runtimePath, [MarshalAs(UnmanagedType.U1)] bool allocations,
                                                        [MarshalAs(UnmanagedType.U1)] bool methods);
    [DllImport("kel")] static extern void IdMapFile(string names, string ids);
    [DllImport("kel")] static extern void LogGcFile(string path);
    [DllImport("kel")] static extern void SetFrameAtEnd(int frame);

#pragma warning disable 649
    class Item { public int a, b; }
#pragma warning restore 649
    const int PerFrame = 20000;
    const int Frames = 21;
    static object[] slots = new object[PerFrame];

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Down(int n) { if (n == 0) Work(); else Down(n - 1); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Work() { for (int i = 0; i < PerFrame; ++i) slots[i] = new Item(); }

    // Median nanoseconds per allocation over the frames, times 100. The stack at each
    // allocation holds `depth` frames: Down, Work and the runtime's allocation frame.
    public static int Run(string runtimePath, string kel, string depthText)
    {
        int depth = int.Parse(depthText);
        Down(depth - 3);  // compiled and warm before anything is measured
        if (kel == "kel")
        {
            if (StartProfilerOn(runtimePath, true, false) != 1) return -1;
            IdMapFile("/dev/null", "/dev/null");
            LogGcFile("/dev/null");
        }
        double[] perAlloc = new double[Frames];
        for (int frame = 0; frame < Frames; ++frame)
        {
            long start = Stopwatch.GetTimestamp();
            Down(depth - 3);
            long ticks = Stopwatch.GetTimestamp() - start;
            perAlloc[frame] = ticks * 1e9 / Stopwatch.Frequency / PerFrame;
            if (kel == "kel") SetFrameAtEnd(frame + 1);
        }
        Array.Sort(perAlloc);
        return (int)(perAlloc[Frames / 2] * 100);
    }
}
