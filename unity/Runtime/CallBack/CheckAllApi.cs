// CheckAllApi.cs - kel runs Profiler.CheckAllApi once when method sampling starts, while the
// capture is already marked running but before kel's started flag is set: every managed method
// the per-frame calls pass through is learnt then and kept out of the call tree. No call here
// leaves a trace, also when a capture restarts in a process where kel has long started: index -1
// names no sample, kel ignores value names longer than 200 characters, and the frame end goes
// down as frame -1, which kel ignores as well.
using Kel;
using UnityEngine.Scripting;

// Nothing references this assembly: kel finds it by name, so it must survive code stripping.
[assembly: AlwaysLinkAssembly]

namespace KelCallBack
{
    [Preserve]
    public static class Profiler
    {
        static readonly string Unlogged = new string('-', 201);

        // How often kel ran the check in this process.
        public static int Checks { get; private set; }

        [Preserve]
        public static void CheckAllApi()
        {
            ++Checks;
            using (KelSample.Probe.Scope()) { }
            // A pop with samples open would close one, so only with none open.
            if (KELEngine.CheckStack() == 0)
            {
                KELEngine.PushSampleId(-1);
                KELEngine.PopSampleId(-1);
            }
            KELEngine.LogSample(-1, 0, 0);
            KELEngine.LogMarker(Unlogged);
            KELEngine.LogInt(Unlogged, 0);
            KELEngine.LogFloat(Unlogged, 0f);
            KELEngine.LogBool(Unlogged, false);
            KELEngine.LogVector(Unlogged, 0f, 0f, 0f);
            KelCapture.Event(-1);
            KelFrameHook.BeginOfFrame();
            KelFrameHook.EndOfFrame();
        }
    }
}
