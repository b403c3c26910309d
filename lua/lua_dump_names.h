// lua_dump_names.h - the Lua object-map file and the edge-name ids it records, for the process.
#pragma once
#include <cstdint>
#include <cstdio>

namespace kel::lua {

constexpr int32_t kEdgeGroupId = 2000;  // edge-name ids count up from here

extern std::FILE* g_mapFile;

// One id-name record in the form in force (text line or string record).
void WriteIdName(int32_t id, const char* name);
// The id of an edge name, made and written to the map file on first use.
int32_t EdgeId(const char* name);
// Writes the type names and "key" the first time a dump runs.
void NameFixedIds();

}  // namespace kel::lua
