// core_stubs.cpp - placeholders until this subsystem is written.
#include "plugin/exports.h"

KEL_EXPORT void MultiThread(bool /*enabled*/) {}
