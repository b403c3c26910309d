// mono_host.h - a small embedding host that runs managed code on a real Mono runtime, the way
// a game's player does: load the runtime by path, switch on its instrumentation, start the JIT,
// open assemblies and call static methods.
#pragma once
#include <string>
#include <vector>

namespace kel::test {

constexpr const char* kSgenRuntime = "/usr/lib/libmonosgen-2.0.so.1";
constexpr const char* kBoehmRuntime = "/usr/lib/libmonoboehm-2.0.so.1";

struct MonoHostOptions {
  const char* runtimePath = kSgenRuntime;
  // Compile every method with enter, leave and exceptional-leave events (the older profiler
  // calls of the runtime only deliver events for methods compiled this way).
  bool callInstrumentation = true;
  // Raise an allocation event for every managed object.
  bool allocations = false;
  // Install the host's own empty enter/leave callbacks (the cost floor of instrumentation).
  bool emptyCallbacks = false;
  // Called with the method handle at every method entry and exit the runtime reports, on the
  // thread that runs the method (an independent count beside a profiler under test).
  void (*onEnter)(void* method) = nullptr;
  void (*onLeave)(void* method) = nullptr;
  // Maps a DllImport library name to a file, e.g. {"kel", ".../libkel.so"}.
  std::vector<std::pair<std::string, std::string>> dllMap;
};

// One per process: the runtime cannot be started twice.
class MonoHost {
 public:
  // Loads and starts the runtime; false (with error() set) when anything is missing.
  bool Start(const MonoHostOptions& options);
  // Opens an assembly file in the root domain; false on failure.
  bool OpenAssembly(const std::string& path);
  // Calls the static method nameSpace.className:method of an opened assembly with string
  // arguments. Returns false when not found or when it threw; *result gets an int return.
  bool Invoke(const std::string& assemblyPath, const char* nameSpace, const char* className, const char* method,
              const std::vector<std::string>& args, int* result = nullptr);
  // A function of the loaded runtime, or null.
  void* Symbol(const char* name) const;
  const std::string& error() const { return error_; }

 private:
  void* runtime_ = nullptr;
  void* domain_ = nullptr;
  std::string error_;
};

}  // namespace kel::test
