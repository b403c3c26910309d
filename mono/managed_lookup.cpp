// managed_lookup.cpp - finding the managed classes and methods kel calls into by name.
#include "mono/managed_lookup.h"

#include <cstring>

namespace kel::mono {

// Finds managed classes and methods by their text names through the function table g_mono.
// HaveLookupApi has to pass first, since FindClass and FindMethod call their functions untested. A
// null class passes through FindMethod as null, so the two calls can be nested with one check at
// the end.
bool HaveLookupApi() {
  const MonoApi& m = g_mono;
  // Either domain getter is enough, as CurrentDomain tests each before calling it.
  return (m.mono_domain_get || m.mono_get_root_domain) && m.mono_domain_assembly_open && m.mono_assembly_get_image &&
         m.mono_class_from_name && m.mono_class_get_methods && m.mono_method_full_name;
}

MonoDomain* CurrentDomain() {
  MonoDomain* domain = g_mono.mono_domain_get ? g_mono.mono_domain_get() : nullptr;
  if (!domain && g_mono.mono_get_root_domain) domain = g_mono.mono_get_root_domain();
  return domain;
}

MonoClass* FindClass(MonoDomain* domain, const char* assembly, const char* nameSpace, const char* name) {
  MonoAssembly* opened = g_mono.mono_domain_assembly_open(domain, assembly);
  MonoImage* image = opened ? g_mono.mono_assembly_get_image(opened) : nullptr;
  return image ? g_mono.mono_class_from_name(image, nameSpace, name) : nullptr;
}

MonoMethod* FindMethod(MonoClass* klass, const char* prefix) {
  if (!klass) return nullptr;
  const size_t length = std::strlen(prefix);
  void* iter = nullptr;
  while (MonoMethod* method = g_mono.mono_class_get_methods(klass, &iter)) {
    const char* name = g_mono.mono_method_full_name(method, 1);
    // A prefix ending in " (" matches every overload but no longer name: "KELEngine:PopSample ("
    // does not match "KELEngine:PopSampleX (".
    if (name && std::strncmp(name, prefix, length) == 0) return method;
  }
  return nullptr;
}

}  // namespace kel::mono
