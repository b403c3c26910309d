// method_names.cpp - what a managed method's key stands for: its name and whether it is user code.
#include "mono/method_names.h"

#include "core/call_tree.h"
#include "core/user_filters.h"
#include "mono/mono_api.h"

namespace kel::mono {

namespace {
// Turns the 64-bit key of a method back into the runtime's pointer, to get its name or to test it
// against the user's filter lists. SetMethodHooks stores both functions in g_methodHooks for core;
// allocation tracking calls IsUserMethod directly and caches the answer.
MonoMethod* MethodOf(uint64_t key) { return reinterpret_cast<MonoMethod*>(uintptr_t(key)); }
}  // namespace

const char* MethodFullName(uint64_t method, int32_t signature) {
  if (!g_mono.mono_method_full_name) return nullptr;
  return g_mono.mono_method_full_name(MethodOf(method), signature);
}

bool IsUserMethod(uint64_t key) {
  MonoMethod* method = MethodOf(key);
  MonoClass* klass = nullptr;
  bool haveClass = false;
  const char* nameSpace = nullptr;
  bool haveNamespace = false;
  // Class and namespace are fetched on first need; the flags are set even when the result is null,
  // so a failed fetch is not repeated.
  auto getClass = [&] {
    if (!haveClass && g_mono.mono_method_get_class) klass = g_mono.mono_method_get_class(method);
    haveClass = true;
    return klass;
  };
  auto getNamespace = [&] {
    if (!haveNamespace && getClass() && g_mono.mono_class_get_namespace)
      nameSpace = g_mono.mono_class_get_namespace(klass);
    haveNamespace = true;
    return nameSpace;
  };
  // With neither include list set this stays false, so no method counts as user code.
  bool included = false;
  if (HasFilterList(kNamespaceInclude)) included = MatchesFilter(kNamespaceInclude, getNamespace());
  if (!included && HasFilterList(kClassInclude) && getClass() && g_mono.mono_class_get_name)
    included = MatchesFilter(kClassInclude, g_mono.mono_class_get_name(klass));
  if (!included) return false;
  if (HasFilterList(kMethodExclude) && g_mono.mono_method_get_name &&
      MatchesFilter(kMethodExclude, g_mono.mono_method_get_name(method)))
    return false;
  // Excludes win over includes: a method let in by its class is still dropped when its namespace
  // is excluded.
  if (HasFilterList(kNamespaceExclude) && MatchesFilter(kNamespaceExclude, getNamespace())) return false;
  return true;
}

bool SetMethodHooks() {
  g_methodHooks.fullName = MethodFullName;
  g_methodHooks.isUserFrame = IsUserMethod;
  return true;
}

}  // namespace kel::mono
