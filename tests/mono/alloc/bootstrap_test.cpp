// bootstrap_test.cpp - the wrapper bootstrap on a fake runtime: which entries trigger the load,
// that it happens once, and that missing pieces end it quietly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_objects.h"
#include "mono/bootstrap.h"
#include "mono/profiler_record.h"

using namespace kel;
using namespace kel::test;
using namespace kel::mono;

namespace {

// What the fake runtime saw.
std::vector<std::string> g_opened;   // assembly names, in order
// The fake mono_runtime_invoke appends here before it acts on the call, so a call that ends in an
// exception is listed too.
std::vector<std::string> g_invoked;  // full names of invoked methods
std::string g_loadedBytes;
// Set by the fake Load (byte[]): true only when the bytes handed over begin with "MZ". Until then
// opening KELWrapper_Windows gives null.
bool g_wrapperPresent = false;
bool g_initThrows = false;
// Backs every array the fake runtime hands out, so a new array overwrites the one before it.
std::string g_array;
MethodFunc g_enter = nullptr, g_leave = nullptr;

FakeClass g_assemblyClass{"System.Reflection", "Assembly"};
FakeClass g_engineClass{"", "KELEngine"};
// Both overloads share the short name, and the string one comes first: code that picked by short
// name alone would invoke the wrong method.
std::vector<FakeMethod> g_assemblyMethods = {
    {&g_assemblyClass, "Load", "System.Reflection.Assembly:Load (string)"},
    {&g_assemblyClass, "Load", "System.Reflection.Assembly:Load (byte[])"},
};
// StaticInit is not first, so the search has to walk the list to find it.
std::vector<FakeMethod> g_engineMethods = {
    {&g_engineClass, "PushSample", "KELEngine:PushSample (string)"},
    {&g_engineClass, "StaticInit", "KELEngine:StaticInit ()"},
};
// Only the addresses of these matter: they serve as distinct handles, and the values are never
// read.
int g_domain, g_byteClass, g_mscorlib, g_unity, g_wrapper;
FakeObject g_exception{16};

void UseFakeLoader() {
  UseFakeRuntime();
  // Must follow UseFakeRuntime, which sets the flag and empties g_mono. The bootstrap is tested as
  // it runs before profiling starts.
  g_started.store(false);
  g_mono.mono_domain_get = [] { return reinterpret_cast<MonoDomain*>(&g_domain); };
  g_mono.mono_domain_assembly_open = [](MonoDomain*, const char* name) -> MonoAssembly* {
    // Recorded before the lookup, so attempts that find nothing count as well.
    g_opened.push_back(name);
    std::string n = name;
    void* a = n == "mscorlib" ? &g_mscorlib : n == "UnityEngine" ? &g_unity
            : n == "KELWrapper_Windows" && g_wrapperPresent ? &g_wrapper : nullptr;
    return reinterpret_cast<MonoAssembly*>(a);
  };
  // An assembly and its image share one address, which lets the class lookup below compare images
  // with the assembly handles.
  g_mono.mono_assembly_get_image = [](MonoAssembly* a) { return reinterpret_cast<MonoImage*>(a); };
  g_mono.mono_class_from_name = [](MonoImage* image, const char* ns, const char* name) -> MonoClass* {
    // An empty namespace leaves a leading dot, hence ".KELEngine" below.
    std::string full = std::string(ns) + "." + name;
    if (image == reinterpret_cast<MonoImage*>(&g_mscorlib) && full == "System.Reflection.Assembly")
      return C(&g_assemblyClass);
    if (image == reinterpret_cast<MonoImage*>(&g_wrapper) && full == ".KELEngine") return C(&g_engineClass);
    return nullptr;
  };
  g_mono.mono_class_get_methods = [](MonoClass* klass, void** iter) -> MonoMethod* {
    auto& list = klass == C(&g_assemblyClass) ? g_assemblyMethods : g_engineMethods;
    // The iterator holds the next index cast to a pointer. It starts as null, which is 0; with two
    // methods the calls give index 0, index 1, then null.
    size_t i = reinterpret_cast<size_t>(*iter);
    if (i >= list.size()) return nullptr;
    *iter = reinterpret_cast<void*>(i + 1);
    return M(&list[i]);
  };
  g_mono.mono_get_byte_class = [] { return reinterpret_cast<MonoClass*>(&g_byteClass); };
  g_mono.mono_array_new = [](MonoDomain*, MonoClass*, uintptr_t n) {
    // The element class is ignored and one byte per element is assumed, which fits the byte array
    // the loader needs.
    g_array.assign(n, '\0');
    return reinterpret_cast<MonoArray*>(&g_array);
  };
  g_mono.mono_array_addr_with_size = [](MonoArray* a, int32_t, uintptr_t) {
    // Index and element size are ignored: the address is that of the first byte, from which the
    // caller fills the whole array.
    return &(*reinterpret_cast<std::string*>(a))[0];
  };
  g_mono.mono_runtime_invoke = [](MonoMethod* m, void*, void** args, MonoObject** exc) -> MonoObject* {
    const std::string name = reinterpret_cast<FakeMethod*>(m)->fullName;
    g_invoked.push_back(name);
    if (name == "System.Reflection.Assembly:Load (byte[])") {
      // A reference argument is passed as the object pointer itself, so args[0] is the array from
      // mono_array_new, that is, g_array.
      g_loadedBytes = *reinterpret_cast<std::string*>(args[0]);
      // A starts-with test: "MZ wrapper image" passes, "junk" does not.
      g_wrapperPresent = g_loadedBytes.rfind("MZ", 0) == 0;
      // Failure shows only in the exception slot; the return value is null either way.
      if (!g_wrapperPresent && exc) *exc = O(&g_exception);
    }
    if (name == "KELEngine:StaticInit ()" && g_initThrows && exc) *exc = O(&g_exception);
    return nullptr;
  };
  g_mono.mono_profiler_install_enter_leave = [](MethodFunc enter, MethodFunc leave) {
    g_enter = enter;
    g_leave = leave;
  };
}

// Writes the bytes unchanged and points the environment variable at the file. The caller removes
// the file; TearDown clears the variable.
std::string WriteWrapperFile(const std::string& bytes) {
  std::string path = TempPath("wrapper.dll");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  setenv("KEL_WRAPPER_ASSEMBLY", path.c_str(), 1);
  return path;
}

// Each method is allocated on its own, so the address given to the bootstrap stays valid when the
// vector grows.
class Bootstrap : public ::testing::Test {
 protected:
  void SetUp() override { UseFakeLoader(); }
  void TearDown() override { unsetenv("KEL_WRAPPER_ASSEMBLY"); }
  void EnterMethod(const char* fullName) {
    methods.push_back(std::make_unique<FakeMethod>(FakeMethod{&game, "m", fullName}));
    // Called directly rather than through g_enter, so the result does not depend on which
    // callbacks are installed.
    BootstrapEnter(ProfilerRecord(), M(methods.back().get()));
  }
  FakeClass game{"", "Game"};
  std::vector<std::unique_ptr<FakeMethod>> methods;
};

// The near misses show that the whole method name has to match: AwakeLater and Updated only begin
// with a message name, Restart only resembles one. Parameters do not matter, as Start (int) shows.
TEST_F(Bootstrap, OnlyScriptMessageMethodsTriggerTheLoad) {
  struct Case {
    const char* name;
    bool triggers;
  } cases[] = {
      {"Game:Update ()", true},      {"Game:LateUpdate ()", true}, {"Ns.Menu:Awake ()", true},
      {"Game:OnEnable ()", true},    {"Game:Start (int)", true},   {"Game:AwakeLater ()", false},
      {"Game:FixedUpdate ()", false}, {"Game:Updated ()", false},  {"Game:Restart ()", false},
  };
  for (const Case& c : cases) {
    // The flag is also what the test observes, so it is reset before each case; otherwise one hit
    // would make the later cases read true.
    wrapperLoaded.store(false);
    EnterMethod(c.name);
    EXPECT_EQ(wrapperLoaded.load(), c.triggers) << c.name;
  }
}

TEST_F(Bootstrap, LoadsTheWrapperOnceAndRunsItsInitializer) {
  std::string path = WriteWrapperFile("MZ wrapper image");
  EnterMethod("Game:FixedUpdate ()");
  EXPECT_TRUE(g_opened.empty());
  EnterMethod("Game:Awake ()");
  EnterMethod("Game:Update ()");
  // Three names and no repeats show that Update did not load again after Awake. The wrapper comes
  // last because it can be opened only once its bytes are loaded.
  EXPECT_EQ(g_opened, (std::vector<std::string>{"mscorlib", "UnityEngine", "KELWrapper_Windows"}));
  EXPECT_EQ(g_invoked, (std::vector<std::string>{"System.Reflection.Assembly:Load (byte[])", "KELEngine:StaticInit ()"}));
  EXPECT_EQ(g_loadedBytes, "MZ wrapper image");
  std::remove(path.c_str());
}

TEST_F(Bootstrap, MissingPiecesEndTheLoadQuietly) {
  // An empty string already means no file, so "=" marks the file that exists but has no bytes.
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    std::vector<std::string> invoked;
  } cases[] = {
      {"no file", "", {}},
      {"empty file", "=", {}},
      {"not an assembly", "junk", {"System.Reflection.Assembly:Load (byte[])"}},
  };
  for (const Case& c : cases) {
    wrapperLoaded.store(false);
    g_invoked.clear();
    std::string path;
    if (c.file.empty())
      setenv("KEL_WRAPPER_ASSEMBLY", "/nonexistent-kel-dir/wrapper.dll", 1);
    else
      path = WriteWrapperFile(c.file == "=" ? "" : c.file);
    EnterMethod("Game:Start ()");
    // The flag is set even when the load fails, so later entries do not try again.
    EXPECT_TRUE(wrapperLoaded.load()) << c.what;
    EXPECT_EQ(g_invoked, c.invoked) << c.what;
    if (!path.empty()) std::remove(path.c_str());
  }
  // A throwing initializer does not get past the exception slot either.
  wrapperLoaded.store(false);
  g_initThrows = true;
  std::string path = WriteWrapperFile("MZ");
  EnterMethod("Game:Start ()");
  // The list still holds the call from the "junk" case, so only its last entry is checked.
  EXPECT_EQ(g_invoked.back(), "KELEngine:StaticInit ()");
  std::remove(path.c_str());
}

TEST_F(Bootstrap, WrapperPathDefaultsToTheWorkingDirectory) {
  unsetenv("KEL_WRAPPER_ASSEMBLY");
  EXPECT_STREQ(WrapperAssemblyPath(), "KELWrapper_Windows.dll");
}

// The leave after the load switches the pair off with do-nothing callbacks, unless profiling
// has started meanwhile, when the callbacks in place are the profiler's.
TEST_F(Bootstrap, LeaveRemovesThePairOnlyBeforeProfilingStarts) {
  g_enter = BootstrapEnter;
  g_leave = BootstrapLeave;
  // Three leaves follow: not loaded, loaded with profiling started, and loaded without it. Only
  // the last may replace the pair.
  BootstrapLeave(ProfilerRecord(), nullptr);
  EXPECT_EQ(g_enter, &BootstrapEnter);  // not loaded yet
  wrapperLoaded.store(true);
  g_started.store(true);
  BootstrapLeave(ProfilerRecord(), nullptr);
  EXPECT_EQ(g_enter, &BootstrapEnter);
  g_started.store(false);
  BootstrapLeave(ProfilerRecord(), nullptr);
  EXPECT_EQ(g_enter, &NoOpMethod);
  EXPECT_EQ(g_leave, &NoOpMethod);
}

}  // namespace
