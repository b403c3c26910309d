// Utf8.cs - strings as the NUL-terminated UTF-8 bytes kel reads.
using System.Collections.Generic;
using System.Text;
using System.Threading;

namespace Kel
{
    internal static class Utf8
    {
        // Names repeat every frame (sample and value names), so their bytes are kept, but only on
        // the profiled thread, which is the one thread kel accepts such calls from anyway.
        const int MaxCachedNames = 4096;
        static readonly Dictionary<string, byte[]> names = new Dictionary<string, byte[]>();
        static int cacheThread = -1;

        // Marks the calling thread as the one whose names are cached.
        internal static void UseCacheOnThisThread()
        {
            cacheThread = Thread.CurrentThread.ManagedThreadId;
        }

        // The bytes of text with a terminating NUL; null stays null (a null pointer).
        internal static byte[] Z(string text)
        {
            if (text == null) return null;
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // As Z, without allocating for a name already seen on the profiled thread.
        internal static byte[] Name(string name)
        {
            if (name == null || Thread.CurrentThread.ManagedThreadId != cacheThread) return Z(name);
            byte[] bytes;
            if (names.TryGetValue(name, out bytes)) return bytes;
            bytes = Z(name);
            if (names.Count < MaxCachedNames) names.Add(name, bytes);
            return bytes;
        }
    }
}
