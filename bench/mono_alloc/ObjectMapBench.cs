// ObjectMapBench.cs - 10^6 live objects of 8 classes over 200 call paths, then timed full
// collections and object map dumps, alternating, in one process.
using System;
using System.Diagnostics;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

public static class ObjectMapBench
{
    [DllImport("kel")] static extern int StartProfilerOn(string runtimePath, [MarshalAs(UnmanagedType.U1)] bool allocations,
                                                        [MarshalAs(UnmanagedType.U1)] bool methods);
    [DllImport("kel")] static extern void DumpObjectMap(string path);

#pragma warning disable 649
    class A { public int x; } class B { public int x; } class C { public int x; } class D { public int x; }
    class E { public long x; } class F { public long x; } class G { public long x; } class H { public long x; }
#pragma warning restore 649
    const int Objects = 1000000;
    const int Paths = 100;
    static object[] kept = new object[Objects];
    static int next;

    static object Make(int kind)
    {
        switch (kind & 7)
        {
            case 0: return new A(); case 1: return new B(); case 2: return new C(); case 3: return new D();
            case 4: return new E(); case 5: return new F(); case 6: return new G(); default: return new H();
        }
    }

    // Allocates n objects at the bottom of a stack `depth` calls deep; two leaf methods give
    // two paths per depth.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Down(int depth, int n, bool left)
    {
        if (depth > 0) { Down(depth - 1, n, left); return; }
        if (left) Left(n); else Right(n);
    }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Left(int n) { for (int i = 0; i < n; ++i) kept[next] = Make(next++); }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Right(int n) { for (int i = 0; i < n; ++i) kept[next] = Make(next++); }

    static double Millis(long ticks) { return ticks * 1000.0 / Stopwatch.Frequency; }

    // With kel, allocation tracking records the objects. Then `rounds` times: a full collection
    // (with kel it sweeps the object map), and with kel a dump of the object map (a full
    // collection, the tally of every object and the file). Prints "collect <ms>" and
    // "dump <ms>" per round.
    public static int Run(string runtimePath, string config, string roundsText)
    {
        bool kel = config == "kel";
        if (kel && StartProfilerOn(runtimePath, true, false) != 1) return -1;
        int perPath = Objects / (2 * Paths);
        for (int p = 0; p < Paths; ++p)
        {
            Down(p, perPath, true);
            Down(p, perPath, false);
        }
        int rounds = int.Parse(roundsText);
        for (int r = 0; r < rounds; ++r)
        {
            long start = Stopwatch.GetTimestamp();
            GC.Collect();
            Console.WriteLine("collect " + Millis(Stopwatch.GetTimestamp() - start).ToString("F3"));
            if (!kel) continue;
            start = Stopwatch.GetTimestamp();
            DumpObjectMap("/dev/null");
            Console.WriteLine("dump " + Millis(Stopwatch.GetTimestamp() - start).ToString("F3"));
        }
        return kept.Length;
    }
}
