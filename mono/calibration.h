// calibration.h - learns which methods the managed wrapper's own calls pass through.
#pragma once
#include "core/forever.h"
#include "core/method_set.h"
#include "mono/mono_api.h"

namespace kel::mono {

// Methods the calibration met: the wrapper's own code, never shown in the tree.
extern Forever<MethodSet> ignoredMethods;

// The callbacks installed while the calibration runs.
void CalibrationEnter(MonoProfiler*, MonoMethod* method);
void CalibrationLeave(MonoProfiler*, MonoMethod* method);

// Runs the wrapper's push, pop and API check once so that every method they pass through
// lands in ignoredMethods. Enter/leave mode only; the calibration callbacks must be installed.
void RunCalibration();

}  // namespace kel::mono
