// SampleBench.cs - a push and pop by index through KelSample against the same by name through
// KELEngine.PushSample (and the bare index calls, the floor), on a game's shape: 64 sample names, two levels deep, 2000 pairs per frame,
// a frame end between rounds. Rounds alternate between the two; medians and their ratio print.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using Kel;
using UnityEngine;

namespace KelTest
{
    public static class SampleBench
    {
        const int Names = 64;
        const int PairsPerFrame = 2000;
        static string[] names;
        static KelSample[] samples;
        static int frame;

        public static int Run(string runtime, string rounds)
        {
            KelSettings settings = ScriptableObject.CreateInstance<KelSettings>();
            settings.runtimeLibrary = runtime;
            settings.cpuMode = KelCpuMode.NoMethods;  // samples only: the managed calls themselves are not timed
            settings.hardwareMonitor = false;
            settings.timeLog = false;
            if (!KelCapture.Start(System.IO.Path.Combine(System.IO.Path.GetTempPath(), "kel_sample_bench"), settings)) return -1;
            names = new string[Names];
            samples = new KelSample[Names];
            for (int i = 0; i < Names; ++i)
            {
                names[i] = "Bench.Sample" + i;
                samples[i] = KelSample.Get(names[i]);
            }
            List<double> byName = new List<double>(), byIndex = new List<double>(), direct = new List<double>(), ratio = new List<double>();
            ByName();
            ByIndex();
            Direct();
            for (int r = 0; r < int.Parse(rounds); ++r)
            {
                double n = ByName(), x = ByIndex();
                byName.Add(n);
                byIndex.Add(x);
                direct.Add(Direct());
                ratio.Add(x / n);
            }
            KelCapture.Stop();
            Console.WriteLine("push+pop by name  (KELEngine.PushSample)  median {0,8:F1} ns", Median(byName));
            Console.WriteLine("push+pop by index (KelSample scope)       median {0,8:F1} ns", Median(byIndex));
            Console.WriteLine("push+pop by index (bare KELEngine calls)  median {0,8:F1} ns", Median(direct));
            double median = Median(ratio);
            bool met = median <= 0.7;
            Console.WriteLine("goal index push+pop / name push+pop: {0:F3} <= 0.700: {1}", median, met ? "met" : "NOT met");
            return 1;
        }

        static double ByName()
        {
            Stopwatch watch = Stopwatch.StartNew();
            for (int i = 0; i < PairsPerFrame / 2; ++i)
            {
                KELEngine.PushSample(names[i % Names]);
                KELEngine.PushSample(names[(i + 1) % Names]);
                KELEngine.PopSample();
                KELEngine.PopSample();
            }
            return EndRound(watch);
        }

        static double ByIndex()
        {
            Stopwatch watch = Stopwatch.StartNew();
            for (int i = 0; i < PairsPerFrame / 2; ++i)
            {
                using (samples[i % Names].Scope())
                using (samples[(i + 1) % Names].Scope()) { }
            }
            return EndRound(watch);
        }

        // The floor of the index path: the same pushes without the scope type.
        static double Direct()
        {
            Stopwatch watch = Stopwatch.StartNew();
            for (int i = 0; i < PairsPerFrame / 2; ++i)
            {
                KELEngine.PushSampleId(samples[i % Names].Index);
                KELEngine.PushSampleId(samples[(i + 1) % Names].Index);
                KELEngine.PopSampleId(samples[(i + 1) % Names].Index);
                KELEngine.PopSampleId(samples[i % Names].Index);
            }
            return EndRound(watch);
        }

        // Nanoseconds per pair; the frame end is outside the timing.
        static double EndRound(Stopwatch watch)
        {
            watch.Stop();
            KelCapture.EndFrame(++frame);
            return watch.Elapsed.TotalMilliseconds * 1e6 / PairsPerFrame;
        }

        static double Median(List<double> values)
        {
            List<double> sorted = new List<double>(values);
            sorted.Sort();
            return sorted[sorted.Count / 2];
        }
    }
}
