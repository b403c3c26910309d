// managed_lookup.h - finding the managed classes and methods kel calls into by name.
#pragma once
#include "mono/mono_api.h"

namespace kel::mono {

// Every function the lookups below call is bound.
bool HaveLookupApi();
// The calling thread's domain, else the root domain; null when there is none.
MonoDomain* CurrentDomain();
// The class nameSpace.name in the assembly opened (or found) by name in domain, or null.
MonoClass* FindClass(MonoDomain* domain, const char* assembly, const char* nameSpace, const char* name);
// The first method of klass whose full name with signature begins with prefix, or null.
MonoMethod* FindMethod(MonoClass* klass, const char* prefix);

}  // namespace kel::mono
