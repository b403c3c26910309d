// fake_runtime_test.cpp - StartProfilerOn against a stand-in runtime: what it installs, the
// event mask, the calibration, and method-invoke mode.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/thread_profile.h"
#include "fake_runtime.h"
#include "mono/allocation_tracking.h"
#include "mono/bootstrap.h"
#include "mono/calibration.h"
#include "mono/method_sampling.h"
#include "mono/profiler_record.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;
using namespace kel::mono;
using kel::fake::FakeState;
using kel::fake::MethodFn;

namespace {
// The fake starts with both method bits already on, so a case passes only if the start also clears
// the bits it does not want: a start with neither allocations nor methods must come down to 0x4,
// and that unrelated bit must survive.
constexpr uint32_t kUnrelatedEvents = 0x4 | kProfileEnterLeave | kProfileMethodEvents;

struct Fake {
  FakeState* state;
  kel::fake::FakeMethod* (*method)(const char*);
};

// dlopen on a library that is already loaded returns the same instance, so the state read here is
// the one StartProfilerOn fills when given the same path. The library is not closed, which keeps
// the returned pointers valid. Only the event mask is set here; the counters are not reset, and
// the tests compare absolute values such as one install, so each test needs a fake that no earlier
// test has used.
Fake OpenFake(const char* path) {
  void* library = dlopen(path, RTLD_NOW);
  EXPECT_NE(library, nullptr) << dlerror();
  Fake fake{reinterpret_cast<FakeState* (*)()>(dlsym(library, "fake_state"))(),
            reinterpret_cast<kel::fake::FakeMethod* (*)(const char*)>(dlsym(library, "fake_method"))};
  fake.state->events = kUnrelatedEvents;
  return fake;
}

// Brings callbacks with different parameter types to the one type FakeState stores, so that
// expected and installed functions can be compared by address.
template <typename F> MethodFn Fn(F f) { return reinterpret_cast<MethodFn>(f); }
// The set is keyed by the whole method handle widened to 64 bits, not by name or by a shortened
// id.
bool Ignored(const Fake& fake, const char* name) {
  return ignoredMethods->Contains(uint64_t(reinterpret_cast<uintptr_t>(fake.method(name))));
}
}  // namespace

// One row holds the start's inputs and everything expected afterwards. A null callback means that
// side of the pair must never have been installed.
struct StartCase {
  const char* name;
  bool invokeRuntime;
  bool allocations, methods;
  int32_t cpuMode;
  uint32_t mask;
  bool enterLeave;
  int32_t profilingMode;
  MethodFn enter, leave, begin, end;
  int invokes;  // managed calls the calibration made
};

class StartProfiler : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartProfiler, InstallsCallbacksAndSetsTheEventMask) {
  const StartCase& c = GetParam();
  const char* path = c.invokeRuntime ? FAKE_INVOKE_RUNTIME : FAKE_ENTER_LEAVE_RUNTIME;
  Fake fake = OpenFake(path);
  // Must come before the start, which reads the mode: on an enter/leave runtime with methods
  // wanted, mode 0 gives the enter/leave bit and three calibration calls, while mode 3 gives
  // neither.
  cpuProfileMode = c.cpuMode;
  ASSERT_EQ(StartProfilerOn(path, c.allocations, c.methods), 1);
  EXPECT_TRUE(Started());
  EXPECT_EQ(MainThread(), platform::CurrentThreadId());
  EXPECT_EQ(profilingMode.load(), c.profilingMode);
  // Depends on the runtime alone: the row that asks for neither allocations nor methods still
  // expects true on the enter/leave runtime.
  EXPECT_EQ(MonoEnterLeave(), c.enterLeave);
  // Does not depend on the calibration having run: in the EnterLeaveMode3 row no managed call is
  // made, yet wrapper skipping is on.
  EXPECT_EQ(skipWrappers, c.enterLeave && c.methods);
  EXPECT_EQ(fake.state->installs, 1);
  EXPECT_EQ(fake.state->record, ProfilerRecord());
  EXPECT_EQ(fake.state->setEvents, c.mask);
  EXPECT_EQ(fake.state->gcCallback, (c.allocations || c.methods) ? reinterpret_cast<void*>(GcEvent) : nullptr);
  EXPECT_EQ(fake.state->allocationCallback, c.allocations ? reinterpret_cast<void*>(AllocationEvent) : nullptr);
  EXPECT_EQ(fake.state->enter, c.enter);
  EXPECT_EQ(fake.state->leave, c.leave);
  // Methods left by an exception go where normal leaves go.
  EXPECT_EQ(fake.state->exceptionLeave, c.leave);
  EXPECT_EQ(fake.state->begin, c.begin);
  EXPECT_EQ(fake.state->end, c.end);
  // Three calls when the calibration runs: push, pop and the callback check. It needs enter/leave
  // mode, methods wanted and a CPU mode other than 3.
  EXPECT_EQ(fake.state->invokes, c.invokes);
}

// The rows cross the runtime kind with what is asked for. The last argument turns each row's name
// into the test's name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Modes, StartProfiler,
    ::testing::Values(
        // Methods on a runtime with invoke callbacks: mask gets method events, not enter/leave.
        StartCase{"InvokeMethods", true, false, true, 0, 0x4 | kProfileMethodEvents, false, 1, nullptr, nullptr, Fn(MethodEnter),
                  Fn(MethodLeave), 0},
        // Methods on a runtime without them: enter/leave, after the calibration.
        StartCase{"EnterLeaveMethods", false, false, true, 0, 0x4 | kProfileEnterLeave, true, 1, Fn(MethodEnter), Fn(MethodLeave), nullptr,
                  nullptr, 3},
        // Allocations only: stack-tracking pair, invoke pair switched to callbacks that do nothing.
        StartCase{"InvokeAllocations", true, true, false, 0, 0x4 | 0x1080, false, 2, Fn(ThreadStackEnter), Fn(ThreadStackLeave),
                  Fn(NoOpMethod), Fn(NoOpMethod), 0},
        StartCase{"EnterLeaveAllocations", false, true, false, 0, 0x4 | 0x1080, true, 2, Fn(ThreadStackEnter), Fn(ThreadStackLeave), nullptr,
                  nullptr, 0},
        // Both: invoke runtimes keep the stacks; enter/leave runtimes time methods instead.
        StartCase{"InvokeBoth", true, true, true, 0, 0x4 | 0x1080 | kProfileMethodEvents, false, 1, Fn(ThreadStackEnter),
                  Fn(ThreadStackLeave), Fn(MethodEnter), Fn(MethodLeave), 0},
        StartCase{"EnterLeaveBoth", false, true, true, 0, 0x4 | 0x1080, true, 1, Fn(MethodEnter), Fn(MethodLeave), nullptr, nullptr, 3},
        // Neither: only the record.
        StartCase{"EnterLeaveNeither", false, false, false, 0, 0x4, true, 0, nullptr, nullptr, nullptr, nullptr, 0},
        // CPU profile mode 3 before the start: no method events, no calibration.
        StartCase{"EnterLeaveMode3", false, false, true, 3, 0x4, true, 1, Fn(MethodEnter), Fn(MethodLeave), nullptr, nullptr, 0},
        StartCase{"InvokeMode3", true, false, true, 3, 0x4, false, 1, nullptr, nullptr, Fn(MethodEnter), Fn(MethodLeave), 0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(Calibration, IgnoresWhatTheWrapperRunsThroughAndAddsOnRestart) {
  Fake fake = OpenFake(FAKE_ENTER_LEAVE_RUNTIME);
  ASSERT_EQ(StartProfilerOn(FAKE_ENTER_LEAVE_RUNTIME, false, true), 1);
  ASSERT_EQ(fake.state->invokes, 3);
  EXPECT_STREQ(fake.state->invoked[0], "KELEngine:PushSample (string)");
  EXPECT_STREQ(fake.state->invoked[1], "KELEngine:PopSample ()");
  EXPECT_STREQ(fake.state->invoked[2], "KelCallBack.Profiler:CheckAllApi ()");
  // The managed-to-native wrapper is not among the three invoked methods, yet it must be ignored
  // too: the calibration collects whatever runs during its calls, not just the methods it calls
  // itself.
  for (const char* name : {"KELEngine:PushSample (string)", "KELEngine:PopSample ()",
                           "(wrapper managed-to-native) KELEngine:KELEnginePushSample (string)",
                           "KelCallBack.Profiler:CheckAllApi ()"})
    EXPECT_TRUE(Ignored(fake, name)) << name;
  // Being a KELEngine method is not enough to be ignored; the calibration never ran this one.
  EXPECT_FALSE(Ignored(fake, "KELEngine:StaticInit ()"));

  // The wrapper's methods no longer reach the tree.
  ThreadProfile* main = GetThreadProfile(MainThread());
  // Starts from an empty tree and a null cursor, so a cursor still null after the event proves it
  // was dropped. kCpuEverything rules out the depth and hot-method filters as the reason.
  ResetSubtree(&main->cpuTree.root);
  main->cursor = nullptr;
  cpuProfileMode = kCpuEverything;
  // Goes through the pointer the start installed, so the installed callback itself is tested.
  fake.state->enter(ProfilerRecord(), fake.method("KELEngine:PopSample ()"));
  EXPECT_EQ(main->cursor, nullptr);

  // A second start keeps the one profiler and runs the calibration again.
  fake.state->hasCallBackAssembly = false;
  ASSERT_EQ(StartProfilerOn(FAKE_ENTER_LEAVE_RUNTIME, false, true), 1);
  EXPECT_EQ(fake.state->installs, 1);
  // Without the KelCallBack assembly the second calibration makes two calls instead of three: 3 +
  // 2 = 5.
  EXPECT_EQ(fake.state->invokes, 5);
  EXPECT_EQ(fake.state->enter, reinterpret_cast<MethodFn>(MethodEnter));
}

TEST(MethodInvokeMode, EveryBeginAndEndIsRecorded) {
  Fake fake = OpenFake(FAKE_INVOKE_RUNTIME);
  ASSERT_EQ(StartProfilerOn(FAKE_INVOKE_RUNTIME, false, true), 1);
  ThreadProfile* main = GetThreadProfile(MainThread());
  cpuProfileMode = kCpuShallow;  // filters of enter/leave mode do not apply
  // Four nested methods are one more than kCpuShallow keeps in enter/leave mode, and three of them
  // are ones the calibration would have ignored there.
  kel::fake::FakeMethod* m[4] = {fake.method("KELEngine:StaticInit ()"), fake.method("KELEngine:PopSample ()"),
                                 fake.method("KelCallBack.Profiler:CheckAllApi ()"),
                                 fake.method("KELEngine:PushSample (string)")};
  for (auto* method : m) fake.state->begin(ProfilerRecord(), method);
  ASSERT_NE(main->cursor, nullptr);
  // The cursor sits on the fourth method, so neither the depth limit nor the ignored set was
  // applied.
  EXPECT_EQ(main->cursor->key, uint64_t(reinterpret_cast<uintptr_t>(m[3])));
  EXPECT_STREQ(main->cursor->Name(), "KELEngine:PushSample (string)");
  // Ends come in reverse order, each moving the cursor up one level until it is null again.
  for (int i = 3; i >= 0; --i) fake.state->end(ProfilerRecord(), m[i]);
  EXPECT_EQ(main->cursor, nullptr);
}

// hook_entry asks for both kinds of method events and puts the bootstrap on the invoke pair
// where the runtime has one; PreLoad touches the runtime only in enter/leave mode.
struct BootCase {
  const char* name;
  bool invokeRuntime, hook;
  int installs;
  uint32_t mask;  // 0: never set
  MethodFn enter, leave, begin, end;
};

class BootstrapInstall : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootstrapInstall, AsksForMethodEventsAndChoosesTheInstaller) {
  const BootCase& c = GetParam();
  const char* path = c.invokeRuntime ? FAKE_INVOKE_RUNTIME : FAKE_ENTER_LEAVE_RUNTIME;
  Fake fake = OpenFake(path);
  // Replaces the mask OpenFake set, so the method bits expected below must have been added by the
  // call.
  fake.state->events = 0x4;
  // Both exports must report success, even PreLoad on an invoke runtime, where it installs
  // nothing.
  EXPECT_TRUE(c.hook ? hook_entry(path) : PreLoad(path));
  EXPECT_EQ(fake.state->installs, c.installs);
  // Tells a mask that was never set from one set to 0, and rules out a second call.
  EXPECT_EQ(fake.state->setEventsCalls, c.mask ? 1 : 0);
  EXPECT_EQ(fake.state->setEvents, c.mask);
  EXPECT_EQ(fake.state->enter, c.enter);
  EXPECT_EQ(fake.state->leave, c.leave);
  EXPECT_EQ(fake.state->begin, c.begin);
  EXPECT_EQ(fake.state->end, c.end);
}

// Both method bits are asked for whichever pair carries the bootstrap; HookInvoke expects the
// enter/leave bit although its callbacks sit on the invoke pair.
constexpr uint32_t kBootMask = 0x4 | kProfileEnterLeave | kProfileMethodEvents;
INSTANTIATE_TEST_SUITE_P(
    Runtimes, BootstrapInstall,
    ::testing::Values(
        BootCase{"HookInvoke", true, true, 1, kBootMask, nullptr, nullptr, Fn(BootstrapEnter), Fn(BootstrapLeave)},
        BootCase{"HookEnterLeave", false, true, 1, kBootMask, Fn(BootstrapEnter), Fn(BootstrapLeave), nullptr, nullptr},
        BootCase{"PreLoadInvoke", true, false, 0, 0, nullptr, nullptr, nullptr, nullptr},
        BootCase{"PreLoadEnterLeave", false, false, 1, kBootMask, nullptr, nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// A runtime that cannot report its mask is taken to have allocations and GC on.
TEST(EventMask, FallsBackWhenTheRuntimeCannotReportIt) {
  Fake fake = OpenFake(FAKE_INVOKE_RUNTIME);
  ASSERT_EQ(StartProfilerOn(FAKE_INVOKE_RUNTIME, false, false), 1);
  // Cleared only after the first start has bound the runtime; the second start keeps that binding,
  // so the entry stays null.
  g_mono.mono_profiler_get_events = nullptr;
  ASSERT_EQ(StartProfilerOn(FAKE_INVOKE_RUNTIME, false, true), 1);
  // The 0x4 the fake would have reported is absent, which shows the mask was built from the
  // fallback.
  EXPECT_EQ(fake.state->setEvents, 0x180u | kProfileMethodEvents);
  ASSERT_TRUE(hook_entry(FAKE_INVOKE_RUNTIME));
  EXPECT_EQ(fake.state->setEvents, 0x180u | kProfileEnterLeave | kProfileMethodEvents);
}
