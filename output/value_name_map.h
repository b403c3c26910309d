// value_name_map.h - the file that names the custom values' ids (LogIdMapFile).
#pragma once

namespace kel {

// A checked flush at the frame end, and the close of MonoStop; both under the values' lock,
// since other threads may be naming values.
void FlushValueNameMap();
void CloseValueNameMap();

}  // namespace kel
