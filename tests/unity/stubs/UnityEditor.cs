// UnityEditor.cs - a stand-in for the editor assembly with just the surface the package uses.
using System;
using System.Reflection;
using UnityEngine;

namespace UnityEditor
{
    public class EditorWindow : ScriptableObject
    {
        public static T GetWindow<T>(string title) where T : EditorWindow, new() { return new T(); }
        public void Repaint() { }
    }

    [AttributeUsage(AttributeTargets.Method)]
    public sealed class MenuItem : Attribute
    {
        public MenuItem(string itemName) { }
    }

    public enum MessageType { None = 0, Info = 1, Warning = 2, Error = 3 }

    public static class EditorGUILayout
    {
        public static void HelpBox(string message, MessageType type) { }
        public static string TextField(string label, string text) { return text; }
    }

    public static class EditorApplication
    {
        public static bool isPlaying { get; set; }
    }

    public static class EditorUtility
    {
        public static void RevealInFinder(string path) { }
    }

    public static class EditorPrefs
    {
        public static string GetString(string key, string defaultValue) { return defaultValue; }
        public static void SetString(string key, string value) { }
    }
}

namespace UnityEditor.PackageManager
{
    public sealed class PackageInfo
    {
        public string resolvedPath { get; private set; }
        public static PackageInfo FindForAssembly(Assembly assembly) { return null; }
    }
}
