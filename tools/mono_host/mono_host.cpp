// mono_host.cpp - the embedding host: everything is looked up at run time, nothing links Mono.
#include "mono_host.h"

#include <dlfcn.h>

#include <cstdint>
#include <map>

namespace kel::test {

namespace {
// Call instrumentation flags of the runtime's profiler interface.
constexpr int kInstrumentEnter = 1 << 1;
// No Mono header is included, so these values have to equal the runtime's own flags.
constexpr int kInstrumentLeave = 1 << 3;
constexpr int kInstrumentExceptionLeave = 1 << 6;

// The runtime asks this filter about each method it compiles. The answer is the same for all of
// them: 2 + 8 + 64 = 74, that is enter, leave and exceptional leave.
int InstrumentAll(void*, void*) { return kInstrumentEnter | kInstrumentLeave | kInstrumentExceptionLeave; }
void EmptyMethodEvent(void*, void*, void*) {}
// The caller's callbacks are kept globally because they take only a method, while the runtime's
// events have three arguments. EnterEvent and LeaveEvent drop the other two.
void (*g_onEnter)(void*) = nullptr;
void (*g_onLeave)(void*) = nullptr;
// Calls the pointer without a null test; Start installs this event only when a callback was given.
void EnterEvent(void*, void* method, void*) { g_onEnter(method); }
void LeaveEvent(void*, void* method, void*) { g_onLeave(method); }

// The runtime needs only an address to identify the profiler. The object is static so that the
// address stays valid as long as events can arrive.
struct HostProfiler {
  int unused;
} g_hostProfiler;

// The assemblies opened so far, by path.
std::map<std::string, void*> g_assemblies;
}  // namespace

// Null before Start has loaded the library, which also makes OpenAssembly and Invoke fail with an
// error instead of crashing.
void* MonoHost::Symbol(const char* name) const { return runtime_ ? dlsym(runtime_, name) : nullptr; }

bool MonoHost::Start(const MonoHostOptions& options) {
  runtime_ = dlopen(options.runtimePath, RTLD_NOW | RTLD_GLOBAL);
  if (!runtime_) {
    error_ = std::string("cannot load ") + options.runtimePath;
    return false;
  }
  auto configParse = reinterpret_cast<void (*)(const char*)>(Symbol("mono_config_parse"));
  auto configParseMemory = reinterpret_cast<void (*)(const char*)>(Symbol("mono_config_parse_memory"));
  auto profilerCreate = reinterpret_cast<void* (*)(void*)>(Symbol("mono_profiler_create"));
  auto setFilter = reinterpret_cast<void (*)(void*, int (*)(void*, void*))>(
      Symbol("mono_profiler_set_call_instrumentation_filter_callback"));
  auto enableAllocations = reinterpret_cast<int (*)()>(Symbol("mono_profiler_enable_allocations"));
  using EventSetter = void (*)(void*, void (*)(void*, void*, void*));
  auto setEnter = reinterpret_cast<EventSetter>(Symbol("mono_profiler_set_method_enter_callback"));
  auto setLeave = reinterpret_cast<EventSetter>(Symbol("mono_profiler_set_method_leave_callback"));
  auto jitInit = reinterpret_cast<void* (*)(const char*, const char*)>(Symbol("mono_jit_init_version"));
  // Every function is required, even those the chosen options would not use, so a runtime is
  // accepted or refused the same way for all options.
  if (!configParse || !configParseMemory || !profilerCreate || !setFilter || !enableAllocations || !setEnter ||
      !setLeave || !jitInit) {
    error_ = "runtime lacks an embedding function";
    return false;
  }

  // Without the system configuration managed file I/O fails.
  configParse(nullptr);
  // Each pair becomes a small configuration document that redirects an import name to a file. This
  // happens before the JIT starts, so the mapping is in place for the first import.
  for (const auto& entry : options.dllMap) {
    std::string xml = "<configuration><dllmap dll=\"" + entry.first + "\" target=\"" + entry.second +
                      "\" /></configuration>";
    configParseMemory(xml.c_str());
  }
  // Instrumentation is decided when a method is compiled, so it is switched on before the JIT.
  const bool counting = options.onEnter || options.onLeave;
  // With all these options off no profiler is registered at all. Allocation events alone do not
  // switch on method instrumentation, but callInstrumentation is on by default.
  if (options.callInstrumentation || options.allocations || options.emptyCallbacks || counting) {
    void* handle = profilerCreate(&g_hostProfiler);
    if (options.callInstrumentation || options.emptyCallbacks || counting) setFilter(handle, InstrumentAll);
    if (options.allocations) enableAllocations();
    if (options.emptyCallbacks) {
      setEnter(handle, EmptyMethodEvent);
      setLeave(handle, EmptyMethodEvent);
    }
    // Stored before the events are installed, so that an event cannot find a null pointer.
    g_onEnter = options.onEnter;
    g_onLeave = options.onLeave;
    // A profiler handle holds one callback per event, so a counting callback replaces the empty
    // one set above when both are asked for.
    if (g_onEnter) setEnter(handle, EnterEvent);
    if (g_onLeave) setLeave(handle, LeaveEvent);
  }
  // The version string selects the 4.x class libraries. A non-null domain marks a completed start,
  // and OpenAssembly tests for it.
  domain_ = jitInit("kel-host", "v4.0.30319");
  if (!domain_) {
    error_ = "mono_jit_init failed";
    return false;
  }
  return true;
}

bool MonoHost::OpenAssembly(const std::string& path) {
  // The key is the path as written, so repeated calls, such as Invoke in every frame, do not open
  // the file again.
  if (g_assemblies.count(path)) return true;
  auto open = reinterpret_cast<void* (*)(void*, const char*)>(Symbol("mono_domain_assembly_open"));
  void* assembly = open && domain_ ? open(domain_, path.c_str()) : nullptr;
  if (!assembly) {
    error_ = "cannot open " + path;
    return false;
  }
  g_assemblies[path] = assembly;
  return true;
}

// Looks up the functions, class and method anew on each call and keeps nothing but the assembly.
// On every false return *result is left untouched.
bool MonoHost::Invoke(const std::string& assemblyPath, const char* nameSpace, const char* className, const char* method,
                      const std::vector<std::string>& args, int* result) {
  // Opens the assembly if needed, which guarantees that the map lookup below finds a non-null
  // entry.
  if (!OpenAssembly(assemblyPath)) return false;
  auto getImage = reinterpret_cast<void* (*)(void*)>(Symbol("mono_assembly_get_image"));
  auto classFromName = reinterpret_cast<void* (*)(void*, const char*, const char*)>(Symbol("mono_class_from_name"));
  auto methodFromName = reinterpret_cast<void* (*)(void*, const char*, int)>(Symbol("mono_class_get_method_from_name"));
  auto stringNew = reinterpret_cast<void* (*)(void*, const char*)>(Symbol("mono_string_new"));
  auto invoke = reinterpret_cast<void* (*)(void*, void*, void**, void**)>(Symbol("mono_runtime_invoke"));
  auto unbox = reinterpret_cast<void* (*)(void*)>(Symbol("mono_object_unbox"));
  if (!getImage || !classFromName || !methodFromName || !stringNew || !invoke || !unbox) {
    error_ = "runtime lacks an invocation function";
    return false;
  }
  void* klass = classFromName(getImage(g_assemblies[assemblyPath]), nameSpace, className);
  // The method is found by name and number of parameters, not by their types: five strings look
  // for a method with five parameters. Overloads with the same count cannot be told apart.
  void* target = klass ? methodFromName(klass, method, int(args.size())) : nullptr;
  if (!target) {
    error_ = std::string("no method ") + className + ":" + method;
    return false;
  }
  std::vector<void*> params;
  // Objects of reference types are passed to the runtime directly, so each slot holds the managed
  // string itself and not the address of a variable.
  for (const std::string& arg : args) params.push_back(stringNew(domain_, arg.c_str()));
  void* exception = nullptr;
  // The null instance means a static method. Because an exception slot is given, a managed
  // exception comes back through it instead of going unhandled.
  void* returned = invoke(target, nullptr, params.empty() ? nullptr : params.data(), &exception);
  if (exception) {
    error_ = std::string("managed exception in ") + method;
    return false;
  }
  // An int result arrives boxed, and unboxing gives the address of its value. A void method
  // returns null, which is reported as 0. The value is read as 32 bits, so the method has to
  // return an int or nothing when a result is wanted.
  if (result) *result = returned ? *static_cast<int32_t*>(unbox(returned)) : 0;
  return true;
}

}  // namespace kel::test
