// KelWindow.cs - the editor window: start and stop a capture in play mode, open the capture
// folder, and show a capture in the reader's view.
using System.IO;
using UnityEditor;
using UnityEngine;

namespace Kel.Editor
{
    public sealed class KelWindow : EditorWindow
    {
        const string ReaderPathKey = "kel.readerPath";
        string lastCapture;
        string status = "";

        [MenuItem("Window/Analysis/kel Profiler")]
        public static void Open()
        {
            GetWindow<KelWindow>("kel Profiler");
        }

        void OnGUI()
        {
            if (KelCapture.Folder != null) lastCapture = KelCapture.Folder;
            GUILayout.Label(KelCapture.Running ? "Capturing into " + KelCapture.Folder : "Not capturing");

            GUI.enabled = EditorApplication.isPlaying;
            if (!KelCapture.Running && GUILayout.Button("Start capture")) StartCapture();
            if (KelCapture.Running && GUILayout.Button("Stop capture")) KelCapture.Stop();
            GUI.enabled = true;
            if (!EditorApplication.isPlaying)
                EditorGUILayout.HelpBox("Captures run in play mode.", MessageType.Info);

            GUI.enabled = lastCapture != null && Directory.Exists(lastCapture);
            if (GUILayout.Button("Open capture folder")) EditorUtility.RevealInFinder(lastCapture);
            GUI.enabled = lastCapture != null && !KelCapture.Running;
            if (GUILayout.Button("View capture")) View(lastCapture);
            GUI.enabled = true;

            string saved = EditorPrefs.GetString(ReaderPathKey, "");
            string reader = EditorGUILayout.TextField("Reader path", saved);
            if (reader != saved) EditorPrefs.SetString(ReaderPathKey, reader);
            if (status.Length > 0) EditorGUILayout.HelpBox(status, MessageType.None);
        }

        void StartCapture()
        {
            KelDriver driver = KelDriver.Current;
            // A new driver starts its first capture by itself when its settings say so.
            if (driver == null && (driver = KelDriver.Launch(null)).settings.startOnLoad && KelCapture.Running) return;
            string folder = driver.StartCapture();
            status = folder != null ? "" : "kel did not start: see the console.";
        }

        void View(string capture)
        {
            string python = KelViewer.FindPython();
            string reader = EditorPrefs.GetString(ReaderPathKey, "");
            if (reader.Length == 0) reader = KelViewer.FindReader(PackageRoot());
            if (python == null || string.IsNullOrEmpty(reader))
            {
                status = python == null ? "No Python 3 on PATH." : "Set the reader path (the folder that holds kelcap).";
                return;
            }
            string error;
            string page = KelViewer.RunView(python, reader, capture, Path.Combine(capture, "view"), out error);
            status = page != null ? "" : error;
            if (page != null) Application.OpenURL("file://" + page.Replace('\\', '/'));
        }

        static string PackageRoot()
        {
            UnityEditor.PackageManager.PackageInfo info = UnityEditor.PackageManager.PackageInfo.FindForAssembly(typeof(KelWindow).Assembly);
            return info != null ? info.resolvedPath : null;
        }
    }
}
