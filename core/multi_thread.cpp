// multi_thread.cpp - the switch that lets allocation tracking record every thread.
#include "plugin/exports.h"
#include "plugin/settings.h"

KEL_EXPORT void MultiThread(uint8_t enabled) { kel::g_multiThread.store(enabled != 0, std::memory_order_relaxed); }
