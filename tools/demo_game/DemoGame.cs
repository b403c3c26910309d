// DemoGame.cs - a small game loop as a player runs it: physics, AI with a recursive path search,
// scripts in Lua, rendering and garbage, with kel's wrapper marking samples and values.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.CompilerServices;
using System.Threading;

namespace DemoGame
{
    // Functions the host (the engine) offers to managed code.
    static class Engine
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void RunLua(int frame);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void DumpLua();
    }

    struct Body
    {
        public float x, y, z, vx, vy, vz;
    }

    public static class Game
    {
        // Time-log event ids.
        const int EventLevelLoaded = 1, EventCheckpoint = 2, EventCollect = 3, EventLuaDump = 4;
        const int SampleCull = 1, SampleDraw = 2;  // samples pushed by index

        static Body[] bodies = new Body[256];
        static List<int[]> garbage = new List<int[]>();
        static int score, audioSample, sink;
        static Random random = new Random(7);
        static byte[][] streamed = new byte[8][];

        // Called once by the host; returns 1 when profiling started. allocations: "0" methods only,
        // "1" methods and allocations, "2" allocations only (the managed stacks then follow the calls).
        public static int Start(string runtimePath, string dir, string key, string cpuMode, string allocations)
        {
            if (!KELEngine.Start(runtimePath, dir, key.Length == 0 ? null : key, int.Parse(cpuMode), allocations != "0",
                                 allocations != "2"))
                return 0;
            audioSample = KELEngine.Register("Audio.Mix", null);
            // kel names a sample pushed by index after the index; the reader takes the names from here.
            System.IO.File.WriteAllText(dir + "/sample_names.txt", SampleCull + ",Render.Cull\n" + SampleDraw + ",Render.Draw\n");
            for (int i = 0; i < bodies.Length; ++i) bodies[i].vy = i % 7;
            KELEngine.Event(EventLevelLoaded);
            return 1;
        }

        public static int Stop()
        {
            KELEngine.Stop();
            return 1;
        }

        // One frame of the player loop; the host calls it once per frame.
        public static int Frame(string number)
        {
            int frame = int.Parse(number);
            Update(frame);
            Render(frame);
            MixAudio(frame);
            LateUpdate(frame);
            KELEngine.EndFrame(frame);
            return (int)KELEngine.CheckStack();
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Update(int frame)
        {
            KELEngine.PushSample("Physics.Step");
            PhysicsStep(1f / 60f);
            KELEngine.PopSample();
            ThinkAll(frame);
            UpdateScripts(frame);
            SpawnEnemies(frame);
            StreamAssets(frame);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void PhysicsStep(float dt)
        {
            Integrate(dt);
            KELEngine.PushSample("Physics.Collide");
            Collide();
            KELEngine.PopSample();
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Integrate(float dt)
        {
            for (int i = 0; i < bodies.Length; ++i)
            {
                bodies[i].vy -= 9.81f * dt;
                bodies[i].x += bodies[i].vx * dt;
                bodies[i].y += bodies[i].vy * dt;
                if (bodies[i].y < 0) { bodies[i].y = 0; bodies[i].vy = -bodies[i].vy * 0.5f; }
            }
            Spin(250);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Collide()
        {
            int hits = 0;
            for (int i = 0; i < bodies.Length; ++i)
                for (int j = i + 1; j < bodies.Length; j += 16)
                    if (Math.Abs(bodies[i].y - bodies[j].y) < 0.01f) ++hits;
            sink += hits;
            Spin(300);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void ThinkAll(int frame)
        {
            for (int enemy = 0; enemy < 4; ++enemy) Think(enemy, frame);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Think(int enemy, int frame)
        {
            sink += FindPath(5 + (enemy + frame) % 3);
        }

        // A recursive search: every level is one more node of the same method in the tree.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static int FindPath(int depth)
        {
            if (depth == 0)
            {
                Spin(60);
                return 1;
            }
            return 1 + FindPath(depth - 1);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void UpdateScripts(int frame)
        {
            Engine.RunLua(frame);
            if (frame == 60)
            {
                Engine.DumpLua();
                KELEngine.Event(EventLuaDump);
            }
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void SpawnEnemies(int frame)
        {
            int spawned = frame % 4 == 0 ? 2 : frame % 3 == 0 ? 1 : 0;
            for (int i = 0; i < spawned; ++i)
            {
                garbage.Add(new int[4096]);
                KELEngine.Marker("EnemySpawned");
            }
            score += spawned * 10;
            if (frame % 60 == 0) Cleanup();
            if (frame == 90) KELEngine.DumpAllocations();
        }

        // Drops the garbage and collects: the collection shows as "GC.Collect" in the tree.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Cleanup()
        {
            garbage.Clear();
            GC.Collect();
            KELEngine.Event(EventCollect);
        }

        // Streaming runs on a worker thread every tenth frame: its allocations land in the
        // profile of the other threads.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static void StreamAssets(int frame)
        {
            if (frame % 10 != 0) return;
            var worker = new Thread(() => LoadChunk(frame));
            worker.Start();
            worker.Join();
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void LoadChunk(int frame)
        {
            streamed[frame / 10 % streamed.Length] = new byte[16384];
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Render(int frame)
        {
            KELEngine.PushSampleId(SampleCull);
            Cull();
            KELEngine.PopSampleId(SampleCull);
            KELEngine.PushSampleId(SampleDraw);
            DrawOpaque();
            DrawTransparent();
            KELEngine.PopSampleId(SampleDraw);
        }

        // The mixer runs on the audio thread; the game reports its time once per frame.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static void MixAudio(int frame)
        {
            KELEngine.Report(audioSample, 300000 + 10000 * (frame % 10), 1);
        }

        [MethodImpl(MethodImplOptions.NoInlining)] static void Cull() { Spin(150); }
        [MethodImpl(MethodImplOptions.NoInlining)] static void DrawOpaque() { Spin(400); }
        [MethodImpl(MethodImplOptions.NoInlining)] static void DrawTransparent() { Spin(200); }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void LateUpdate(int frame)
        {
            float speed = 5f + (float)Math.Sin(frame * 0.1);
            KELEngine.Value("Score", score);
            KELEngine.Value("PlayerSpeed", speed);
            KELEngine.Value("IsGrounded", frame % 20 < 15);
            KELEngine.Value("PlayerPosition", frame * 0.25f, bodies[0].y, -1.5f);
            KELEngine.Value("Enemies", garbage.Count);
            if (frame % 30 == 0) KELEngine.Event(EventCheckpoint);
            if (random.Next(10) == 0) KELEngine.Marker("FrameHitch");
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Spin(long micros)
        {
            long end = Stopwatch.GetTimestamp() + micros * Stopwatch.Frequency / 1000000;
            while (Stopwatch.GetTimestamp() < end) { }
        }
    }
}
