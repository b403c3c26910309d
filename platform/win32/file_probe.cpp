// file_probe.cpp - the write-open probe on Windows: a new file that deletes itself on close, or
// an open of the existing file without truncation. Narrow paths, as the C runtime's fopen takes.
#include "platform/file_probe.h"

#include <windows.h>

namespace kel::platform {

bool CanOpenForWriting(const char* path) {
  if (!path || !*path) return false;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileA(path, GENERIC_WRITE | DELETE, share, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  if (GetLastError() != ERROR_FILE_EXISTS) return false;
  h = CreateFileA(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace kel::platform
