// custom_values.h - named values the game logs per frame, written at the frame end.
#pragma once
#include <cstdio>

#include "platform/platform.h"

namespace kel {

// Frame write: the category and value lines of every table (markers, integers, floats,
// booleans, vectors), after the frame header; logged values are then cleared.
void WriteCustomValues(std::FILE* file);
// Any thread may log a value: the tables, their records, the value-name map and the output
// key their records are scrambled with are used under this lock.
platform::NamedLock& ValuesLock();
// The value-name map: a checked flush at the frame end, and the close of MonoStop.
void FlushValueNameMap();
void CloseValueNameMap();

}  // namespace kel
