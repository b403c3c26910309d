// KelSample.cs - the fast path for samples: a name is registered to an index once, then every push
// and pop goes down by index, which spares the string marshalling of a push by name.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Kel
{
    public sealed class KelSample
    {
        // kel keeps 131072 index slots; index 0 is never used, since its sample mask cannot flag it.
        internal const int Slots = 131072;
        static readonly object gate = new object();
        static readonly Dictionary<string, KelSample> byName = new Dictionary<string, KelSample>();
        static readonly List<KelSample> byIndex = new List<KelSample> { null };
        // Written by kel at frame ends while auto profiling is on: 1 marks a sample popped too
        // often in one frame, which is not pushed any more.
        static readonly byte[] mask = new byte[Slots];
        static GCHandle pinnedMask;

        // A sample that is never pushed: kel's calibration runs the scope path through it.
        internal static readonly KelSample Probe = new KelSample(0, "");

        public readonly int Index;
        public readonly string Name;

        KelSample(int index, string name)
        {
            Index = index;
            Name = name;
        }

        // The sample of name, registered on first use; keep it in a static field at the call site.
        // Null when all slots are taken.
        public static KelSample Get(string name)
        {
            if (name == null) throw new ArgumentNullException("name");
            KelSample sample;
            lock (gate)
            {
                if (byName.TryGetValue(name, out sample)) return sample;
                if (byIndex.Count >= Slots) return null;
                sample = new KelSample(byIndex.Count, name);
                byName.Add(name, sample);
                byIndex.Add(sample);
            }
            // Outside the lock: the capture takes its own lock and then lists the samples.
            KelCapture.OnSampleRegistered(sample);
            return sample;
        }

        // using (sample.Scope()) { ... } pushes at the start and pops at the end of the block.
        public KelScope Scope()
        {
            return new KelScope(KELEngine.Sampling && mask[Index] == 0 ? Index : 0);
        }

        // Samples registered so far, in index order.
        public static KelSample[] All()
        {
            lock (gate)
            {
                KelSample[] all = new KelSample[byIndex.Count - 1];
                byIndex.CopyTo(1, all, 0, all.Length);
                return all;
            }
        }

        // True once kel flagged the sample as too hot to sample.
        public bool Muted { get { return mask[Index] != 0; } }

        // Hands the mask to kel and clears earlier flags (a new capture samples everything again).
        internal static void ShareMask()
        {
            Array.Clear(mask, 0, mask.Length);
            if (!pinnedMask.IsAllocated) pinnedMask = GCHandle.Alloc(mask, GCHandleType.Pinned);
            KELEngine.SetSampleMask(pinnedMask.AddrOfPinnedObject(), mask.Length);
        }
    }

    // The scope of one pushed sample; a struct, so a using block allocates nothing.
    public struct KelScope : IDisposable
    {
        readonly int index;

        internal KelScope(int index)
        {
            this.index = index;
            if (index != 0) KelNative.KELEnginePushSampleId(index);
        }

        public void Dispose()
        {
            if (index != 0) KelNative.KELEnginePopSampleId(index);
        }
    }
}
