// KelViewer.cs - runs the capture reader's view on a capture folder when Python is present:
// PYTHONPATH=<reader> python3 -m kelcap view CAPTURE -o DIR.
using System;
using System.Diagnostics;
using System.IO;

namespace Kel.Editor
{
    public static class KelViewer
    {
        // The first Python 3 interpreter on PATH, or null.
        public static string FindPython()
        {
            string path = Environment.GetEnvironmentVariable("PATH") ?? "";
            string[] names = Path.DirectorySeparatorChar == '\\'
                ? new[] { "python3.exe", "python.exe", "py.exe" }
                : new[] { "python3", "python" };
            foreach (string dir in path.Split(Path.PathSeparator))
            {
                if (dir.Length == 0) continue;
                foreach (string name in names)
                {
                    string candidate = Path.Combine(dir, name);
                    if (File.Exists(candidate)) return candidate;
                }
            }
            return null;
        }

        // The reader shipped in the package (Tools~/kelcap), or null when the package has none.
        public static string FindReader(string packageRoot)
        {
            if (string.IsNullOrEmpty(packageRoot)) return null;
            string tools = Path.Combine(packageRoot, "Tools~");
            return Directory.Exists(Path.Combine(tools, "kelcap")) ? tools : null;
        }

        // The view command for capture, written into outDir.
        public static ProcessStartInfo ViewCommand(string python, string readerPath, string capture, string outDir)
        {
            ProcessStartInfo info = new ProcessStartInfo(python, "-m kelcap view " + Quote(capture) + " -o " + Quote(outDir));
            info.UseShellExecute = false;
            info.CreateNoWindow = true;
            info.RedirectStandardOutput = true;
            info.RedirectStandardError = true;
            info.EnvironmentVariables["PYTHONPATH"] = readerPath;
            // The reader may sit in a read-only package cache: no byte-code files beside it.
            info.EnvironmentVariables["PYTHONDONTWRITEBYTECODE"] = "1";
            return info;
        }

        // Runs the view to its end; returns the page to open, or null with error set.
        public static string RunView(string python, string readerPath, string capture, string outDir, out string error)
        {
            error = null;
            try
            {
                using (Process process = Process.Start(ViewCommand(python, readerPath, capture, outDir)))
                {
                    string output = process.StandardOutput.ReadToEnd();
                    string errors = process.StandardError.ReadToEnd();
                    process.WaitForExit();
                    string page = Path.Combine(outDir, "index.html");
                    if (process.ExitCode == 0 && File.Exists(page)) return page;
                    error = (errors.Length > 0 ? errors : output).Trim();
                    if (error.Length == 0) error = "the reader exited with code " + process.ExitCode;
                }
            }
            catch (Exception e)
            {
                error = e.Message;
            }
            return null;
        }

        static string Quote(string argument)
        {
            return "\"" + argument.Replace("\"", "\\\"") + "\"";
        }
    }
}
