// CallBench.cs - call-heavy managed workloads: "deep", recursion 20 levels down with a virtual
// call at every level; "shallow", a loop in the frame's top method calling a method that calls
// two leaves, so every call stays within the first three levels; "wide", a method calling 512
// distinct methods in turn (Wide.cs, generated).
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

abstract class Shape { public abstract int Step(int x); }
sealed class Square : Shape { [MethodImpl(MethodImplOptions.NoInlining)] public override int Step(int x) { return x + 1; } }
sealed class Circle : Shape { [MethodImpl(MethodImplOptions.NoInlining)] public override int Step(int x) { return x ^ 3; } }

public static class CallBench
{
    [DllImport("kel")] static extern int StartProfilerOn(string runtimePath, [MarshalAs(UnmanagedType.U1)] bool allocations,
                                                        [MarshalAs(UnmanagedType.U1)] bool methods);
    [DllImport("kel")] static extern void WinProfileCPU(int mode);
    [DllImport("kel")] static extern void LogCpuFile(string path);
    [DllImport("kel")] static extern void IdMapFile(string names, string ids);
    [DllImport("kel")] static extern void SetFrameAtEnd(int frame);

    // Frames are timed by the thread's own CPU time: on a shared machine another process may
    // share the CPU for a whole run, which doubles its wall time but not its CPU time.
    [StructLayout(LayoutKind.Sequential)] struct Timespec { public long seconds; public long nanoseconds; }
    [DllImport("libc")] static extern int clock_gettime(int clock, out Timespec time);
    const int ThreadCpuClock = 3;  // CLOCK_THREAD_CPUTIME_ID
    static long CpuNanos()
    {
        Timespec t;
        clock_gettime(ThreadCpuClock, out t);
        return t.seconds * 1000000000L + t.nanoseconds;
    }

    const int Depth = 20;
    const int DeepPerFrame = 5000;
    const int ShallowPerFrame = 70000;
    const int WidePerFrame = 400;
    const int Frames = 21;
    static Shape[] shapes = { new Square(), new Circle() };

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Recurse(int depth)
    {
        if (depth == 0) return 0;
        return shapes[depth & 1].Step(depth) + Recurse(depth - 1);
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Leaf(int x) { return x * 3 + 1; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Mid(int x) { return Leaf(x) ^ Leaf(x + 7); }

    // One frame's work; returns the managed calls it made.
    static long Frame(string shape, ref int sink)
    {
        if (shape == "deep")
        {
            for (int i = 0; i < DeepPerFrame; ++i) sink += Recurse(Depth);
            return (long)DeepPerFrame * (2 * Depth + 1);
        }
        if (shape == "wide")
        {
            for (int i = 0; i < WidePerFrame; ++i) sink += Wide.Frame(i);
            return (long)WidePerFrame * (Wide.Calls + 1);
        }
        for (int i = 0; i < ShallowPerFrame; ++i) sink += Mid(i);
        return 3L * ShallowPerFrame;
    }

    // Median nanoseconds of CPU time per managed call over the frames, times 100. With a kel mode, kel
    // profiles the run in that CPU profile mode and ends every frame (outside the timing).
    public static int Run(string runtimePath, string kelMode, string shape)
    {
        bool kel = kelMode.Length > 0;
        if (kel)
        {
            WinProfileCPU(int.Parse(kelMode));
            if (StartProfilerOn(runtimePath, false, true) != 1) return -1;
            IdMapFile("/dev/null", "/dev/null");
            LogCpuFile("/dev/null");
        }
        double[] perCall = new double[Frames];
        int sink = 0;
        for (int frame = 0; frame < Frames; ++frame)
        {
            long start = CpuNanos();
            long calls = Frame(shape, ref sink);
            perCall[frame] = (double)(CpuNanos() - start) / calls;
            if (kel) SetFrameAtEnd(frame + 1);
        }
        Array.Sort(perCall);
        return sink == 42 ? 0 : (int)(perCall[Frames / 2] * 100);
    }

    // Under the mono command (for its log profiler): CallBench.exe deep|shallow|wide
    public static void Main(string[] args)
    {
        Console.WriteLine("ns_per_call_x100 " + Run("", "", args.Length > 0 ? args[0] : "deep"));
    }
}
