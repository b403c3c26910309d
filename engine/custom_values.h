// custom_values.h - named values the game logs per frame, written at the frame end.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace kel {

// Frame write: the category and value lines of every table (markers, integers, floats,
// booleans, vectors), after the frame header; logged values are then cleared.
void WriteCustomValues(std::FILE* file);
// Any thread may log a value: the tables, their records, the value-name map and the output
// key their records are scrambled with are used under this lock.
platform::NamedLock& ValuesLock();

// For the value-name map (output/value_name_map.cpp), under ValuesLock. Values are taken
// from the first MakeValueTables on; each value's id is the low 32 bits of its name's address.
void MakeValueTables();
// Calls fn with the id and name of each category, in category order.
void ForEachCategory(void (*fn)(uint32_t id, const char* name));
// Calls fn with the id and name of every value made so far.
void ForEachValueName(void (*fn)(uint32_t id, const char* name));
// Called with each value made from now on (null: nobody is told).
extern void (*g_onValueNamed)(uint32_t id, const char* name);

}  // namespace kel
