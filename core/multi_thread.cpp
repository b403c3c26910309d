// multi_thread.cpp - the switch that lets allocation tracking record every thread.
#include "plugin/exports.h"
#include "plugin/settings.h"

KEL_EXPORT void MultiThread(bool enabled) { kel::g_multiThread.store(enabled, std::memory_order_relaxed); }
