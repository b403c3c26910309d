// Viewer.cs - runs the editor window's view command the way the window does.
using System.IO;
using Kel.Editor;

namespace KelTest
{
    public static class Viewer
    {
        // Returns 1 when the view page was written; the reader's complaint goes to error.txt.
        public static int Run(string capture, string outDir, string reader)
        {
            string python = KelViewer.FindPython();
            if (python == null) return -1;
            string error;
            string page = KelViewer.RunView(python, reader, capture, outDir, out error);
            if (page == null) File.WriteAllText(Path.Combine(outDir + ".error.txt"), error ?? "");
            return page != null && page == Path.Combine(outDir, "index.html") ? 1 : 0;
        }
    }
}
