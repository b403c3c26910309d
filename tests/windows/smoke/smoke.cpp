// smoke.cpp - loads kel.dll the way the host does and checks what it does on real Win32.
// Usage: smoke PATH-TO-kel.dll (a POSIX path is taken as one on Wine's Z: drive).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Main loads the DLL into a global handle, from which Export finds functions by name, then runs
// four groups of checks: entry points, queries, the time log and the hardware samples. A failed
// CHECK adds to this shared count and the run goes on, while a missing export ends the process at
// once. The last two groups call the exports in a set order and then read back the files they
// wrote.
int g_failures = 0;

// The do-while makes the macro a single statement that takes a semicolon, even under an unbraced
// if.
#define CHECK(cond)                                                     \
  do {                                                                  \
    if (!(cond)) {                                                      \
      std::printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #cond);     \
      ++g_failures;                                                     \
    }                                                                   \
  } while (0)

HMODULE g_kel = nullptr;

template <class F>
F Export(const char* name) {
  // Going through void* avoids GCC's warning about casts between unlike function types.
  F f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_kel, name)));
  if (!f) {
    std::printf("FAILED: export %s not found\n", name);
    std::exit(1);
  }
  return f;
}

std::string WindowsPath(std::string path) {
  // For example, /tmp/kel.dll becomes Z:\tmp\kel.dll.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) if (c == '/') c = '\\';
  return path;
}

// Binary mode keeps CR LF visible to the checks. A file that can't be opened reads as empty, which
// the comparisons then report.
std::string ReadBytes(const char* path) {
  std::string bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

uint64_t OwnWorkingSet() {
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  // The struct starts zeroed, so a failed query gives 0.
  K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc.WorkingSetSize;
}

// The stdcall entry points: decorated names only in the 32-bit DLL.
void CheckEntryPoints() {
  using Load = void(__stdcall*)(void*);
  using NoArgs = void(__stdcall*)();
#if defined(__i386__)
  // The number after @ is the size of the arguments in bytes: 4 for the one pointer, 0 for none.
  const char* names[3] = {"_UnityPluginLoad@4", "_UnityPluginUnload@0", "_InitKelUnityPlugin@0"};
#else
  const char* names[3] = {"UnityPluginLoad", "UnityPluginUnload", "InitKelUnityPlugin"};
#endif
  Load load = Export<Load>(names[0]);
  NoArgs unload = Export<NoArgs>(names[1]);
  NoArgs init = Export<NoArgs>(names[2]);
#if defined(__i386__)
  for (const char* plain : {"UnityPluginLoad", "UnityPluginUnload", "InitKelUnityPlugin"})
    CHECK(GetProcAddress(g_kel, plain) == nullptr);
#endif
  // A wrong convention would unbalance the stack; the calls must return cleanly.
  int registry = 0;
  load(&registry);
  init();
  unload();
}

void CheckQueries() {
  auto supportFeature = Export<bool (*)(const char*)>("SupportFeature");
  auto nativeVersion = Export<int32_t (*)()>("NativeVersion");
  auto enableGL = Export<bool (*)()>("EnableGL");
  auto setDevice = Export<void (*)(void*, int32_t, int32_t)>("UnitySetGraphicsDevice");
  CHECK(supportFeature("EventId"));
  CHECK(supportFeature("ScreenshotSuccess"));
  // Feature names must match in case.
  CHECK(!supportFeature("eventid"));
  CHECK(!supportFeature(""));
  CHECK(!supportFeature(nullptr));
  CHECK(nativeVersion() == 129);
  int device = 0;
  setDevice(&device, 4, 0);
  CHECK(!enableGL());
}

// Lines "id,elapsed" ending in CR LF, written by the C runtime's text mode.
void CheckTimeLog() {
  auto initTimeLog = Export<void (*)(const char*)>("InitTimeLog");
  auto setStartTime = Export<void (*)(int32_t)>("SetStartTime");
  auto setLogFile = Export<bool (*)(const char*)>("SetLogFile");
  auto logTime = Export<bool (*)(int32_t)>("LogTime");

  // Logging must be refused until a log file is set.
  CHECK(!logTime(1));
  initTimeLog("smoke_time_state.txt");
  setStartTime(5000);
  CHECK(setLogFile("smoke_time.log"));
  CHECK(logTime(3));
  CHECK(logTime(4));
  // Setting a log file again while one is in use must fail.
  CHECK(!setLogFile("smoke_time.log"));
  CHECK(setLogFile(""));
  // Logging must be off by now; a line for id 5 would break the length check below.
  CHECK(!logTime(5));

  std::string log = ReadBytes("smoke_time.log");
  long t3 = -1, t4 = -1;
  int used = 0;
  // White space in a sscanf format matches any run of white space, even none, so this doesn't
  // prove the CR LF. %n stores how much was read and isn't counted in the result of 2.
  CHECK(std::sscanf(log.c_str(), "3,%ld\r\n4,%ld\r\n%n", &t3, &t4, &used) == 2);
  CHECK(used == int(log.size()));
  // Times count on from the start value of 5000, with up to a minute allowed for a slow run.
  CHECK(t3 >= 5000 && t3 < 65000 && t4 >= t3);
  // In "3,5000\r\n" the CR is at 6 and the LF at 7, so the first LF must come right after the
  // first CR.
  CHECK(log.find("\n") == log.find("\r\n") + 1);

  std::string state = ReadBytes("smoke_time_state.txt");
  long elapsed = -1;
  // Cleared because a scan that fails early leaves the old count in place.
  used = 0;
  CHECK(std::sscanf(state.c_str(), "%ld/1000%n", &elapsed, &used) == 1);
  CHECK(used == int(state.size()) && elapsed >= t4);
  if (g_failures) std::printf("time log: [%s] state: [%s]\n", log.c_str(), state.c_str());
}

// Header and sample lines end in a bare LF; the working set comes from the process counters.
void CheckHardware() {
  auto init = Export<void (*)(const char*, const char*, int32_t)>("HardwareInit");
  auto checkAndWrite = Export<void (*)(int32_t, int32_t)>("HardwareCheckAndWrite");
  auto stop = Export<void (*)()>("HardwareStop");

  init("smoke_hw_header.txt", "smoke_hw_samples.txt", 1000);
  // Read on both sides of the sampling call, so that the reported figure can be held between the
  // two.
  uint64_t before = OwnWorkingSet();
  checkAndWrite(0, 2);
  uint64_t after = OwnWorkingSet();
  checkAndWrite(1, 1);
  stop();
  // After the stop this must write nothing; a "#2" line would make the text longer than the scan
  // accepts.
  checkAndWrite(2, 2);

  const char* header =
      "0,Root,Root,,,,,,,,,\n1,Network,Network,,,,,,,,,\n2,Memory,Memory,,,,,,,,,\n"
      "3,Battery,Battery,,,,,,,,,\n4,Temperature,Temperature,,,,,,,,,\n"
      "5,network.in,network.in,,,,,,,,,\n6,network.out,network.out,,,,,,,,,\n"
      "7,workingSet,workingSet,,,,,,,,,\n8,batterylevel,batterylevel,,,,,,,,,\n"
      "9,temperature,temperature,,,,,,,,,\n";
  CHECK(ReadBytes("smoke_hw_header.txt") == header);

  std::string samples = ReadBytes("smoke_hw_samples.txt");
  double kib = -1;
  int used = 0;
  // The call with 2 gives the working set, id 7 under Memory's id 2; the call with 1 gives just
  // its "#1" line.
  CHECK(std::sscanf(samples.c_str(), "#0\n1,2,0\n2,7,0,%lf\n#1\n%n", &kib, &used) == 1);
  CHECK(used == int(samples.size()));
  // Needed on its own, since the scan above would accept a CR as white space.
  CHECK(samples.find('\r') == std::string::npos);
  double lo = double(before < after ? before : after) / 1024, hi = double(before < after ? after : before) / 1024;
  // Allows a tenth either way: readings of 10000 and 10200 KiB accept 9000 to 11220.
  CHECK(kib > 0 && kib >= lo * 0.9 && kib <= hi * 1.1);
  if (g_failures) std::printf("samples: [%s] own working set %.2f..%.2f KiB\n", samples.c_str(), lo, hi);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: smoke PATH-TO-kel.dll\n");
    return 2;
  }
  std::string path = WindowsPath(argv[1]);
  g_kel = LoadLibraryA(path.c_str());
  if (!g_kel) {
    std::printf("FAILED: cannot load %s (error %lu)\n", path.c_str(), GetLastError());
    return 1;
  }
  CheckEntryPoints();
  CheckQueries();
  CheckTimeLog();
  CheckHardware();
  std::printf("%s: %s\n", path.c_str(), g_failures ? "FAILED" : "all checks passed");
  return g_failures ? 1 : 0;
}
