// KelDriver.cs - the component that runs captures: one folder per session under the persistent
// data path, a frame end per frame through the player loop, and a stop when the game quits.
using System;
using System.IO;
using UnityEngine;

namespace Kel
{
    [DisallowMultipleComponent]
    [AddComponentMenu("kel/kel Driver")]
    public sealed class KelDriver : MonoBehaviour
    {
        [Tooltip("Empty: Resources/KelSettings, else the defaults.")]
        public KelSettings settings;

        static KelSettings pendingSettings;

        public static KelDriver Current { get; private set; }

        // The driver, created on a lasting object of its own if there is none yet.
        public static KelDriver Launch(KelSettings settings)
        {
            if (Current != null) return Current;
            pendingSettings = settings;
            try
            {
                GameObject host = new GameObject("kel");
                return host.AddComponent<KelDriver>();
            }
            finally
            {
                pendingSettings = null;
            }
        }

        [RuntimeInitializeOnLoadMethod(RuntimeInitializeLoadType.BeforeSceneLoad)]
        static void StartWithTheGame()
        {
            KelSettings asset = KelSettings.Load();
            if (asset != null && asset.startOnLoad) Launch(asset);
        }

        void Awake()
        {
            if (Current != null && Current != this)
            {
                Destroy(this);
                return;
            }
            Current = this;
            DontDestroyOnLoad(gameObject);
            if (settings == null) settings = pendingSettings != null ? pendingSettings : KelSettings.LoadOrDefault();
            Application.quitting += StopCapture;
            if (settings.startOnLoad) StartCapture();
        }

        // Starts a capture into a new session folder; returns the folder, or null when kel did not start.
        public string StartCapture()
        {
            string folder = NewSessionFolder(Path.Combine(Application.persistentDataPath, settings.folderName));
            if (!KelCapture.Start(folder, settings))
            {
                Debug.LogWarning("kel: no capture (folder " + folder + ", managed runtime " + settings.ResolveRuntimeLibrary() + ")");
                return null;
            }
            KelFrameHook.Install();
            Debug.Log("kel: capturing into " + folder);
            return folder;
        }

        public void StopCapture()
        {
            KelCapture.Stop();
        }

        void OnApplicationQuit()
        {
            StopCapture();
        }

        void OnDestroy()
        {
            if (Current != this) return;
            Application.quitting -= StopCapture;
            Current = null;
        }

        // root/yyyyMMdd-HHmmss, with -2, -3 ... when a session of the same second exists.
        static string NewSessionFolder(string root)
        {
            string stamp = Path.Combine(root, DateTime.Now.ToString("yyyyMMdd-HHmmss"));
            string folder = stamp;
            for (int n = 2; Directory.Exists(folder); ++n) folder = stamp + "-" + n;
            return folder;
        }
    }
}
