// CheckAllApi.cs - kel runs Profiler.CheckAllApi once when method sampling starts, while the
// capture is already marked running but before kel's started flag is set: every managed method
// the per-frame calls pass through is learnt then and kept out of the call tree. No call here
// leaves a trace: index -1 names no sample, and values and frame ends wait for the start.
using Kel;
using UnityEngine.Scripting;

// Nothing references this assembly: kel finds it by name, so it must survive code stripping.
[assembly: AlwaysLinkAssembly]

namespace KelCallBack
{
    [Preserve]
    public static class Profiler
    {
        // How often kel ran the check in this process.
        public static int Checks { get; private set; }

        [Preserve]
        public static void CheckAllApi()
        {
            ++Checks;
            using (KelSample.Probe.Scope()) { }
            KELEngine.PushSampleId(-1);
            KELEngine.PopSampleId(-1);
            KELEngine.CheckStack();
            KELEngine.LogSample(-1, 0, 0);
            KELEngine.LogMarker("-");
            KELEngine.LogInt("-", 0);
            KELEngine.LogFloat("-", 0f);
            KELEngine.LogBool("-", false);
            KELEngine.LogVector("-", 0f, 0f, 0f);
            KelCapture.Event(-1);
            KelFrameHook.BeginOfFrame();
            KelFrameHook.EndOfFrame();
        }
    }
}
