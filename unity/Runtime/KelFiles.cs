// KelFiles.cs - the file names of a capture folder, the ones the capture reader looks for.
namespace Kel
{
    public static class KelFiles
    {
        public const string Names = "names.txt";
        public const string NamedIds = "named_ids.txt";
        public const string FrameIds = "frame_ids.txt";
        public const string ValueNames = "value_names.txt";
        public const string Cpu = "cpu.txt";
        public const string Gc = "gc.txt";
        public const string Fps = "fps.txt";
        public const string Memory = "memory.txt";
        public const string Time = "time.txt";
        public const string Values = "values.txt";
        public const string HardwareHeader = "hardware_header.txt";
        public const string Hardware = "hardware.txt";
        public const string TimeState = "time_state.txt";
        public const string Events = "events.txt";
        public const string LuaMap = "lua_map.txt";
        public const string LuaDump = "lua_dump";
        // Index and name of every KelSample ("index,name" lines): kel names an index-pushed node
        // by the index's decimal text.
        public const string SampleNames = "sample_names.txt";
        // Screenshots are "frame_N.jpg", N the frame that requested them.
        public const string ScreenshotPrefix = "frame_";
    }
}
