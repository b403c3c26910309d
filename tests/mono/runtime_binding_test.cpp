// runtime_binding_test.cpp - binding Debian's real Mono runtime by path.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "fixtures/scratch.h"
#include "mono/mono_api.h"
#include "mono_host.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;
using namespace kel::mono;

// A runtime library that is loaded but not started (as the shared runtime is inside a process
// that runs a statically linked one) aborts on most calls: every export that would bind or
// call it fails and leaves it alone, and binds once the runtime has been started.
TEST(RuntimeBinding, RuntimeNotStartedIsLeftAlone) {
  const char* path = kel::test::kSgenRuntime;
  ASSERT_NE(platform::LoadLibraryUtf8(path), nullptr);
  EXPECT_EQ(StartProfilerOn(path, 1, 1), 0);
  EXPECT_EQ(StartProfilerOn(path, 0, 1), 0);
  EXPECT_EQ(StartProfilerOn(path, 1, 0), 0);
  EXPECT_FALSE(hook_entry(path));
  EXPECT_FALSE(PreLoad(path));
  EXPECT_FALSE(MonoBound());
  EXPECT_FALSE(Started());
  // Started by another runtime (Lua), a dump calls into no Mono runtime.
  g_started.store(true);
  const std::string dump = kel::test::ScratchRoot() + "not_started_dump.txt";
  DumpObjectMap(dump.c_str());
  std::remove(dump.c_str());
  g_started.store(false);

  kel::test::MonoHost host;
  kel::test::MonoHostOptions options;
  options.callInstrumentation = false;
  ASSERT_TRUE(host.Start(options)) << host.error();
  EXPECT_EQ(StartProfilerOn(path, 0, 1), 1);
  EXPECT_TRUE(MonoBound());
}

TEST(RuntimeBinding, SgenBindsWithoutMethodInvokeAndSelectsEnterLeave) {
  EXPECT_FALSE(BindMono("/nonexistent/libmono.so"));
  EXPECT_FALSE(MonoBound());
  kel::test::MonoHost host;
  kel::test::MonoHostOptions options;
  options.callInstrumentation = false;
  ASSERT_TRUE(host.Start(options)) << host.error();
  ASSERT_TRUE(BindMono(kel::test::kSgenRuntime));
  EXPECT_TRUE(MonoBound());
  EXPECT_TRUE(enterLeaveMode.load());

  // Every entry of the table is looked up: compare with what the runtime really exports.
  void* runtime = platform::LoadLibraryUtf8(kel::test::kSgenRuntime);
  const std::set<std::string> absent = {"mono_profiler_get_events", "mono_profiler_install_method_invoke",
                                        "mono_object_is_alive", "mono_type_get_full_name"};
  const char* names[] = {
      "mono_profiler_install", "mono_profiler_get_events", "mono_profiler_set_events", "mono_profiler_install_gc",
      "mono_profiler_install_enter_leave", "mono_profiler_install_method_invoke", "mono_profiler_install_allocation",
      "mono_method_full_name", "mono_method_get_name", "mono_method_get_class", "mono_class_get_name",
      "mono_class_get_namespace", "mono_object_get_size", "mono_object_is_alive", "mono_gc_collect",
      "mono_gc_max_generation", "mono_gc_get_used_size", "mono_gc_get_heap_size", "mono_domain_get",
      "mono_get_root_domain", "mono_domain_assembly_open", "mono_assembly_get_image", "mono_class_from_name",
      "mono_class_get_methods", "mono_runtime_invoke", "mono_string_new", "mono_get_byte_class", "mono_array_new",
      "mono_array_addr_with_size", "mono_stack_walk_no_il", "mono_type_get_full_name",
      "mono_class_get_method_from_name", "mono_class_get_property_from_name", "mono_property_get_get_method",
      "mono_object_new", "mono_add_internal_call", "mono_property_get_value", "mono_string_to_utf8",
      "mono_compile_method", "mono_lookup_internal_call", "mono_threads_enter_gc_unsafe_region",
      "mono_threads_exit_gc_unsafe_region", "mono_profiler_install_exception"};
  static_assert(sizeof(names) / sizeof(names[0]) == 43, "40 names and three extras");
  static_assert(sizeof(MonoApi) == 43 * sizeof(void*), "one table entry per name");
  void* const* table = reinterpret_cast<void* const*>(&g_mono);
  for (size_t i = 0; i < 43; ++i) {
    void* expected = platform::FindSymbol(runtime, names[i]);
    EXPECT_EQ(expected == nullptr, absent.count(names[i]) == 1) << names[i];
    EXPECT_EQ(table[i], expected) << names[i];
  }

  // A second call with another path keeps the first binding.
  MonoApi before = g_mono;
  EXPECT_TRUE(BindMono(kel::test::kBoehmRuntime));
  EXPECT_EQ(before.mono_runtime_invoke, g_mono.mono_runtime_invoke);
}
