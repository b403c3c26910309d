// Imports.cs - reads the package's native imports back by reflection and holds them against the
// table of kel's exports: every export imported, each with its calling convention, no managed
// bool or string crossing, and a public KELEngine method over each.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;

namespace KelTest
{
    public static class Imports
    {
        // Writes one line per fault to faultsPath; returns the number of faults.
        public static int Check(string exportTable, string faultsPath)
        {
            List<string> faults = new List<string>();
            Assembly wrapper = typeof(KELEngine).Assembly;
            Dictionary<string, MethodInfo> imports = new Dictionary<string, MethodInfo>();
            foreach (MethodInfo method in wrapper.GetType("Kel.KelNative").GetMethods(BindingFlags.Static | BindingFlags.NonPublic))
            {
                DllImportAttribute import = Attribute.GetCustomAttribute(method, typeof(DllImportAttribute)) as DllImportAttribute;
                if (import == null) continue;
                if (import.Value != "kel") faults.Add(method.Name + ": imported from " + import.Value);
                imports[import.EntryPoint ?? method.Name] = method;
            }
            HashSet<string> publicApi = new HashSet<string>();
            foreach (MethodInfo method in typeof(KELEngine).GetMethods(BindingFlags.Static | BindingFlags.Public)) publicApi.Add(method.Name);

            int exports = 0;
            foreach (string raw in File.ReadAllLines(exportTable))
            {
                string line = raw.Trim();
                if (line.Length == 0 || line[0] == '#') continue;
                ++exports;
                string[] parts = line.Split('@');
                string name = parts[0];
                bool stdcall = parts.Length > 1;
                // The stdcall entry points are imported twice: plain, and as the 32-bit DLL decorates them.
                List<string> entries = new List<string> { name };
                if (stdcall) entries.Add("_" + name + "@" + parts[1]);
                foreach (string entry in entries)
                {
                    MethodInfo method;
                    if (!imports.TryGetValue(entry, out method))
                    {
                        faults.Add(entry + ": not imported");
                        continue;
                    }
                    imports.Remove(entry);
                    DllImportAttribute import = (DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute));
                    CallingConvention want = stdcall ? CallingConvention.StdCall : CallingConvention.Cdecl;
                    if (import.CallingConvention != want) faults.Add(entry + ": " + import.CallingConvention + ", wants " + want);
                    CheckTypes(entry, method, faults);
                }
                string api = name.StartsWith("KELEngine") ? name.Substring("KELEngine".Length) : name;
                if (!publicApi.Contains(api) && !publicApi.Contains(name)) faults.Add(name + ": no public KELEngine method");
            }
            foreach (string extra in imports.Keys) faults.Add(extra + ": imported but not exported");
            if (exports != 65) faults.Add("the table lists " + exports + " exports");
            File.WriteAllLines(faultsPath, faults.ToArray());
            return faults.Count;
        }

        // Flags go down as bytes, strings as UTF-8 byte arrays; one-byte results come back as U1.
        static void CheckTypes(string entry, MethodInfo method, List<string> faults)
        {
            foreach (ParameterInfo parameter in method.GetParameters())
                if (parameter.ParameterType == typeof(bool) || parameter.ParameterType == typeof(string))
                    faults.Add(entry + ": parameter " + parameter.Name + " is " + parameter.ParameterType.Name);
            if (method.ReturnType == typeof(bool))
            {
                MarshalAsAttribute marshal = Attribute.GetCustomAttribute(method.ReturnParameter, typeof(MarshalAsAttribute)) as MarshalAsAttribute;
                if (marshal == null || marshal.Value != UnmanagedType.U1) faults.Add(entry + ": bool result not marshalled as one byte");
            }
        }
    }
}
