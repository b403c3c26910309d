// AssemblyInfo.cs - the API check of the KelCallBack assembly reaches the sample probe.
using System.Runtime.CompilerServices;

[assembly: InternalsVisibleTo("KelCallBack")]
