// lua_stubs.cpp - placeholders until this subsystem is written.
#include "plugin/exports.h"

KEL_EXPORT bool StartLuaOn(const char* /*luaPath*/, bool /*engineSamples*/, bool /*luaTree*/) { return false; }
KEL_EXPORT void DoLuaHook(void* /*luaState*/, bool /*enable*/) {}
KEL_EXPORT int32_t GetLuaMemory(void* /*luaState*/) { return 0; }
KEL_EXPORT bool lua_setmap_path(const char* /*path*/) { return false; }
KEL_EXPORT void LuaDumpObj(void* /*luaState*/, const char* /*basePath*/, bool /*recordNames*/) {}
