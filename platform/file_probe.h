// file_probe.h - whether a file could be opened for writing, asked without creating or changing it.
#pragma once

namespace kel::platform {

// True when path names a file that a binary write-open (C "wb", same path rules) would get:
// an existing writable file, or a new one in a writable folder. Nothing is left behind.
bool CanOpenForWriting(const char* path);

}  // namespace kel::platform
