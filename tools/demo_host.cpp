// demo_host.cpp - loads libkel.so the way a game does and plays a few frames through it.
// Usage: kel_demo PATH-TO-libkel.so OUTPUT-DIR
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Handle behind every export lookup. main sets it before the first Call or Do; kel is opened with
// RTLD_LOCAL, so its exports are reached through this handle.
void* g_kel = nullptr;

// Looks an export up by name; a missing one is reported and skipped by the caller.
template <class F>
F Export(const char* name) {
  // Looked up afresh on each use, so an export missing from PlayFrame is reported again in every
  // frame.
  F f = reinterpret_cast<F>(dlsym(g_kel, name));
  if (!f) std::printf("  export %s: missing\n", name);
  return f;
}

// The types given after R become A, the export's exact parameter list, while B is deduced from the
// arguments. The call converts B to A, so a plain nullptr can serve as a const char*. A wrong list
// in the angle brackets compiles but breaks the call. The fallback is returned when the export is
// missing.
template <class R, class... A, class... B>
R Call(const char* name, R fallback, B... args) {
  auto f = Export<R (*)(A...)>(name);
  return f ? f(args...) : fallback;
}

// Calls an export that returns nothing.
template <class... A, class... B>
void Do(const char* name, B... args) {
  if (auto f = Export<void (*)(A...)>(name)) f(args...);
}

// Burns processor time instead of sleeping, so that the samples around it cover real work on this
// thread.
void Spin(double micros) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::micro>(micros);
  while (std::chrono::steady_clock::now() < end) {}
}

// Starts profiling the way a game's wrapper does: method sampling on the Mono runtime (so
// that pushed samples are recorded), else the Lua profiler on the first Lua runtime found.
bool StartProfiling() {
  const char* mono = "libmonosgen-2.0.so.1";
  void* runtime = dlopen(mono, RTLD_NOW | RTLD_GLOBAL);
  // A runtime that did not load gives a null function here, which leads on to the Lua part below.
  auto jitInit = runtime ? reinterpret_cast<void* (*)(const char*)>(dlsym(runtime, "mono_jit_init")) : nullptr;
  // A game's runtime is up before its wrapper starts the profiler.
  if (jitInit && jitInit("kel-demo")) {
    // The fallback 0 makes a missing export look like a refused start. Only the value 1 counts as
    // started; anything else moves on to Lua.
    int32_t started = Call<int32_t, const char*, bool, bool>("StartProfilerOn", 0, mono, false, true);
    std::printf("  StartProfilerOn(%s, methods) -> %d\n", mono, started);
    if (started == 1) return true;
  }
  const char* luas[] = {"liblua5.3.so.0", "liblua5.1.so.0", "libluajit-5.1.so.2"};
  for (const char* lua : luas) {
    // A library that is not installed is skipped. The handle is not kept, so the first one that
    // loads and is accepted stays loaded for the rest of the process.
    if (!dlopen(lua, RTLD_NOW | RTLD_GLOBAL)) continue;
    bool ok = Call<bool, const char*, bool, bool>("StartLuaOn", false, lua, true, false);
    std::printf("  StartLuaOn(%s, engine samples) -> %s\n", lua, ok ? "true" : "false");
    if (ok) return true;
  }
  return false;
}

// Plays one frame with two top-level samples: Update, which contains Physics and AI, and then
// Render. Pops carry no name, so each closes the innermost open sample and pushes and pops must
// balance.
void PlayFrame(int frame) {
  using Name = const char*;
  Do<Name>("KELEnginePushSample", "Update");
  Do<Name>("KELEnginePushSample", "Physics");
  // Varies by frame: 300, 320, 340, 360 and 380 microseconds for frames 0 to 4. With the 150 of
  // AI, Update lasts at least 450 to 530.
  Spin(300 + 20 * (frame % 5));
  Do<>("KELEnginePopSample");
  Do<Name>("KELEnginePushSample", "AI");
  Spin(150);
  Do<>("KELEnginePopSample");
  // Closes Update, so that Render becomes its sibling and not its child.
  Do<>("KELEnginePopSample");
  Do<Name>("KELEnginePushSample", "Render");
  Spin(400);
  Do<>("KELEnginePopSample");

  // The values change from frame to frame so the output can be checked by eye: over frames 0 to 4
  // enemies runs 3, 4, 5, 6, 3, speed rises from 0 to 6 in steps of 1.5, and boss is true in
  // frames 0 and 3.
  Do<Name, int32_t>("KELEngineLogInt", "enemies", 3 + frame % 4);
  Do<Name, float>("KELEngineLogFloat", "speed", 1.5f * float(frame));
  Do<Name, bool>("KELEngineLogBool", "boss", frame % 3 == 0);
  Do<Name, float, float, float>("KELEngineLogVector", "player", float(frame), 0.f, 2.f);
  if (frame == 2) Do<Name>("KELEngineLogMarker", "level loaded");

  // Goes through Call although the result is dropped, because the export returns a bool and the
  // function type should say so.
  Call<bool, int32_t>("LogTime", false, 100 + frame);
  Do<int32_t, int32_t>("HardwareCheckAndWrite", frame, 2);
  // Comes last, when all samples and values of the frame have been handed over.
  Do<int32_t>("SetFrameAtEnd", frame);
}

// Control bytes other than line breaks and tabs make a file binary. Bytes from 0x80 up pass, so
// UTF-8 counts as text; they need the unsigned cast, as a signed char would be negative and fall
// below 0x20. An empty file counts as text.
bool IsText(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 || c == '\n' || c == '\r' || c == '\t';
  });
}

// Prints a preview: up to 12 lines of a text file, or the first 96 bytes of a binary one in hex.
void Show(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("\n--- %s (%zu bytes)\n", file.filename().c_str(), bytes.size());
  if (!IsText(bytes)) {
    size_t n = std::min<size_t>(bytes.size(), 96);
    for (size_t i = 0; i < n; ++i)
      std::printf("%02x%s", static_cast<unsigned char>(bytes[i]), i % 16 == 15 ? "\n" : " ");
    // Ends a row that is not full. With 20 bytes the loop breaks after 16 and this adds the break
    // after the other 4; with 96 the sixth row has already ended.
    if (n % 16) std::printf("\n");
    if (n < bytes.size()) std::printf("...\n");
    return;
  }
  size_t at = 0;
  for (int line = 0; line < 12 && at < bytes.size(); ++line) {
    size_t end = bytes.find('\n', at);
    // A last line without a newline runs to the end of the data. The position then becomes size +
    // 1, which ends the loop before substr could be given a start past the end.
    if (end == std::string::npos) end = bytes.size();
    std::string text = bytes.substr(at, end - at);
    // The carriage return is taken off and shown as a mark, since printing it would move the
    // cursor back to the start of the line.
    bool crlf = !text.empty() && text.back() == '\r';
    if (crlf) text.pop_back();
    std::printf("  %s%s\n", text.c_str(), crlf ? "  [CR LF]" : "");
    at = end + 1;
  }
  if (at < bytes.size()) std::printf("  ...\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kel_demo PATH-TO-libkel.so OUTPUT-DIR\n");
    return 2;
  }
  // Made absolute so that the paths given to kel do not depend on the working directory.
  fs::path out = fs::absolute(argv[2]);
  // Deletes the output directory with everything in it, so the listing at the end shows files of
  // this run only. The argument must not name a directory worth keeping.
  fs::remove_all(out);
  fs::create_directories(out);
  // Returns a temporary string. It lives to the end of the full expression, so a c_str() taken
  // from it stays valid while the export runs, but not after.
  auto file = [&](const char* name) { return (out / name).string(); };

  g_kel = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!g_kel) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  std::printf("loaded %s\n", argv[1]);

  using Path = const char*;
  std::printf("queries:\n");
  Do<void*>("UnityPluginLoad", nullptr);
  Do<void*, int32_t, int32_t>("UnitySetGraphicsDevice", nullptr, 0, 0);
  // The fallback -1 shows up in the output when the export is missing.
  std::printf("  NativeVersion() = %d\n", Call<int32_t>("NativeVersion", -1));
  for (const char* feature : {"EventId", "ScreenshotSuccess", "Teleport"})
    std::printf("  SupportFeature(\"%s\") = %d\n", feature,
                Call<bool, const char*>("SupportFeature", false, feature));
  std::printf("  EnableGL() = %d\n", Call<bool>("EnableGL", false));

  std::printf("start:\n");
  Do<Path>("MarkStartTime", nullptr);  // plain text name maps
  bool started = StartProfiling();
  // The run goes on regardless, so the remaining exports are still called, and the exit code stays
  // 0.
  if (!started) std::printf("  profiling did not start: the output files stay empty\n");

  Do<Path, Path>("IdMapFile", file("names.txt").c_str(), file("named_ids.txt").c_str());
  Do<Path>("FrameIdMapFile", file("frame_ids.txt").c_str());
  Do<Path>("LogCpuFile", file("cpu.txt").c_str());
  Do<Path>("LogFpsFile", file("fps.txt").c_str());
  Do<Path>("LogTimeFile", file("time.txt").c_str());
  Do<Path>("LogMemoryFile", file("memory.txt").c_str());
  Do<Path>("LogGcFile", file("gc.txt").c_str());
  Do<Path>("LogGraphicsFile", file("graphics.txt").c_str());
  Do<Path>("LogLogFile", file("values.txt").c_str());
  Do<Path>("LogIdMapFile", file("value_names.txt").c_str());
  Do<Path, Path, int32_t>("HardwareInit", file("hardware_header.txt").c_str(),
                          file("hardware_samples.txt").c_str(), 10);
  Do<Path>("InitTimeLog", file("time_state.txt").c_str());
  std::printf("  SetLogFile -> %d\n", Call<bool, Path>("SetLogFile", false, file("events.log").c_str()));

  // Five frames, 0 to 4, are enough to reach the marker in frame 2 and each of the Physics
  // durations once.
  const int frames = 5;
  std::printf("playing %d frames\n", frames);
  for (int frame = 0; frame < frames; ++frame) PlayFrame(frame);

  std::printf("stop\n");
  // The stop calls come before the directory is read, so the listing shows the files as they are
  // after shutdown.
  Do<>("MonoStop");
  Do<>("HardwareStop");
  Call<bool, Path>("SetLogFile", false, "");
  Do<>("UnityPluginUnload");

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(out)) files.push_back(entry.path());
  // Directory iteration has no defined order; sorting keeps the output comparable between runs.
  std::sort(files.begin(), files.end());
  std::printf("\nfiles written to %s:\n", out.c_str());
  for (const auto& f : files) Show(f);
  return 0;
}
