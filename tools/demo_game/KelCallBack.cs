// KelCallBack.cs - kel runs CheckAllApi once when profiling starts, to learn every managed method
// the wrapper's per-frame calls pass through and keep them out of the call tree. Profiling has
// not started yet at that moment, so these calls record nothing.
namespace KelCallBack
{
    public static class Profiler
    {
        public static void CheckAllApi()
        {
            KELEngine.PushSampleId(0);
            KELEngine.PopSampleId(0);
            KELEngine.Report(0, 0, 0);
            KELEngine.Marker("-");
            KELEngine.Value("-", 0);
            KELEngine.Value("-", 0f);
            KELEngine.Value("-", false);
            KELEngine.Value("-", 0f, 0f, 0f);
            KELEngine.Event(0);
            KELEngine.CheckStack();
            KELEngine.EndFrame(-1);
        }
    }
}
