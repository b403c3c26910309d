// UnityEngine.cs - a stand-in for the engine assembly with just the surface the package uses, and
// a small player (internal, for the test games only) that runs frames the way the engine does.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: InternalsVisibleTo("KelTestPlayer")]
[assembly: InternalsVisibleTo("KelBootGame")]

namespace UnityEngine
{
    public class Object
    {
        public string name { get; set; }
        public static void DontDestroyOnLoad(Object target) { }
        public static void Destroy(Object target)
        {
            Component component = target as Component;
            if (component != null) StubPlayer.Remove(component);
        }
        public static implicit operator bool(Object target) { return !ReferenceEquals(target, null); }
    }

    public class Component : Object
    {
        public GameObject gameObject { get; internal set; }
    }

    public class Behaviour : Component
    {
        public bool enabled { get; set; }
    }

    public class MonoBehaviour : Behaviour
    {
        public Coroutine StartCoroutine(IEnumerator routine) { return null; }
    }

    public sealed class GameObject : Object
    {
        public GameObject(string name) { this.name = name; }
        // As the engine does: Awake and OnEnable run inside AddComponent.
        public T AddComponent<T>() where T : Component, new()
        {
            T component = new T();
            component.gameObject = this;
            StubPlayer.Add(component);
            return component;
        }
    }

    public class ScriptableObject : Object
    {
        public static T CreateInstance<T>() where T : ScriptableObject, new() { return new T(); }
    }

    public sealed class Coroutine { }

    public static class Resources
    {
        public static T Load<T>(string path) where T : Object { return null; }
    }

    public enum RuntimePlatform
    {
        OSXEditor = 0, OSXPlayer = 1, WindowsPlayer = 2, WindowsEditor = 7, LinuxPlayer = 13, LinuxEditor = 16,
    }

    public static class Application
    {
        public static event Action quitting;
        // The player's data folder: $KEL_STUB_DATA_PATH, else the temporary folder.
        public static string persistentDataPath
        {
            get { return Environment.GetEnvironmentVariable("KEL_STUB_DATA_PATH") ?? Path.GetTempPath(); }
        }
        public static RuntimePlatform platform { get { return RuntimePlatform.LinuxPlayer; } }
        public static void OpenURL(string url) { }
        public static void Quit()
        {
            StubPlayer.Send("OnApplicationQuit");
            if (quitting != null) quitting();
        }
    }

    public static class Time
    {
        public static int frameCount { get; internal set; }
    }

    public static class Screen
    {
        public static int width { get { return 640; } }
        public static int height { get { return 480; } }
    }

    public static class GL
    {
        public static void IssuePluginEvent(IntPtr callback, int eventId) { }
    }

    public static class Debug
    {
        public static void Log(object message) { Console.WriteLine(message); }
        public static void LogWarning(object message) { Console.WriteLine("warning: " + message); }
    }

    public static class GUI
    {
        public static bool enabled { get; set; }
    }

    public static class GUILayout
    {
        public static void Label(string text) { }
        public static bool Button(string text) { return false; }
    }

    public enum RuntimeInitializeLoadType { AfterSceneLoad = 0, BeforeSceneLoad = 1 }

    [AttributeUsage(AttributeTargets.Method)]
    public sealed class RuntimeInitializeOnLoadMethodAttribute : Attribute
    {
        public RuntimeInitializeOnLoadMethodAttribute(RuntimeInitializeLoadType loadType) { }
    }

    [AttributeUsage(AttributeTargets.Class)]
    public sealed class DisallowMultipleComponent : Attribute { }

    [AttributeUsage(AttributeTargets.Class)]
    public sealed class AddComponentMenu : Attribute
    {
        public AddComponentMenu(string menuName) { }
    }

    [AttributeUsage(AttributeTargets.Class)]
    public sealed class CreateAssetMenuAttribute : Attribute
    {
        public string fileName { get; set; }
        public string menuName { get; set; }
    }

    [AttributeUsage(AttributeTargets.Field)]
    public class PropertyAttribute : Attribute { }

    public sealed class TooltipAttribute : PropertyAttribute
    {
        public TooltipAttribute(string tooltip) { }
    }

    public sealed class HeaderAttribute : PropertyAttribute
    {
        public HeaderAttribute(string header) { }
    }

    public sealed class RangeAttribute : PropertyAttribute
    {
        public RangeAttribute(int min, int max) { }
    }

    // The player: components by creation order, their messages sent by reflection.
    internal static class StubPlayer
    {
        static readonly List<Component> components = new List<Component>();

        internal static void Add(Component component)
        {
            components.Add(component);
            Call(component, "Awake");
            Call(component, "OnEnable");
        }

        internal static void Remove(Component component)
        {
            if (components.Remove(component)) Call(component, "OnDestroy");
        }

        internal static void Send(string message)
        {
            foreach (Component component in components.ToArray()) Call(component, message);
        }

        static void Call(Component component, string message)
        {
            MethodInfo method = component.GetType().GetMethod(message, BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
            if (method != null) method.Invoke(component, null);
        }

        // Leaving play mode: every object goes, and the next session counts frames from 0 again.
        internal static void EndSession()
        {
            foreach (Component component in components.ToArray()) Remove(component);
            Time.frameCount = 0;
        }

        // One frame: the player loop's phases in order, scripts' Update in the Update phase and
        // LateUpdate in the PreLateUpdate phase, as the engine runs them.
        internal static void RunFrame()
        {
            ++Time.frameCount;
            foreach (LowLevel.PlayerLoopSystem phase in LowLevel.PlayerLoop.GetCurrentPlayerLoop().subSystemList)
            {
                if (phase.type == typeof(PlayerLoop.Update)) Send("Update");
                if (phase.type == typeof(PlayerLoop.PreLateUpdate)) Send("LateUpdate");
                Run(phase);
            }
        }

        static void Run(LowLevel.PlayerLoopSystem system)
        {
            if (system.updateDelegate != null) system.updateDelegate();
            if (system.subSystemList == null) return;
            foreach (LowLevel.PlayerLoopSystem step in system.subSystemList) Run(step);
        }
    }
}

namespace UnityEngine.LowLevel
{
    public struct PlayerLoopSystem
    {
        public delegate void UpdateFunction();
        public Type type;
        public PlayerLoopSystem[] subSystemList;
        public UpdateFunction updateDelegate;
    }

    public static class PlayerLoop
    {
        static PlayerLoopSystem current = new PlayerLoopSystem
        {
            subSystemList = new[]
            {
                Phase(typeof(UnityEngine.PlayerLoop.Initialization)), Phase(typeof(UnityEngine.PlayerLoop.EarlyUpdate)),
                Phase(typeof(UnityEngine.PlayerLoop.FixedUpdate)), Phase(typeof(UnityEngine.PlayerLoop.PreUpdate)),
                Phase(typeof(UnityEngine.PlayerLoop.Update)), Phase(typeof(UnityEngine.PlayerLoop.PreLateUpdate)),
                Phase(typeof(UnityEngine.PlayerLoop.PostLateUpdate)),
            },
        };

        static PlayerLoopSystem Phase(Type type)
        {
            return new PlayerLoopSystem { type = type, subSystemList = new PlayerLoopSystem[0] };
        }

        public static PlayerLoopSystem GetCurrentPlayerLoop() { return current; }
        public static void SetPlayerLoop(PlayerLoopSystem loop) { current = loop; }
    }
}

namespace UnityEngine.PlayerLoop
{
    public struct Initialization { }
    public struct EarlyUpdate { }
    public struct FixedUpdate { }
    public struct PreUpdate { }
    public struct Update { }
    public struct PreLateUpdate { }
    public struct PostLateUpdate { }
}

namespace UnityEngine.Scripting
{
    [AttributeUsage(AttributeTargets.All)]
    public sealed class PreserveAttribute : Attribute { }

    [AttributeUsage(AttributeTargets.Assembly)]
    public sealed class AlwaysLinkAssemblyAttribute : Attribute { }
}

namespace UnityEngine
{
    public static class Mathf
    {
        public static float Sin(float f) { return (float)Math.Sin(f); }
    }
}
