// id_maps.cpp - the name map and named-id list files, and the fixed frame id map.
#include <cstdio>

#include "output/channels.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;

KEL_EXPORT void IdMapFile(const char* path, const char* path2) {
  if (!Started()) return;
  CloseChannel(g_channels.nameMap);
  CloseChannel(g_channels.namedIdList);
  // Records an earlier file could not take are queued still; they follow the header.
  if (path) {
    OpenChannel(g_channels.nameMap, path, "wb");
    if (g_channels.nameMap && binaryOutput) g_nameMapFile.SetHeader(kBinaryHeader, sizeof kBinaryHeader);
    g_nameMapFile.Flush();
  }
  if (path2) {
    OpenChannel(g_channels.namedIdList, path2, "wb");
    g_namedIdListFile.Flush();
  }
}

namespace {
struct FrameId {
  int32_t id;
  const char* binaryName;
  const char* textName;
};
const FrameId kFrameIds[] = {
    {0, "Root", "Root"},
    {100, "FPS", "FPS"},
    {101, "MonoHeap", "MonoHeap"},
    {102, "monoHeap.used", "monoHeap.used"},
    {103, "monoHeap.unused", "monoHeap.unused"},
    {200, "DrawCall", "DrawCall"},
    {201, "drawcall.opaque", "Opaque"},
    {202, "drawcall.transparent", "Transparent"},
    {203, "Triangles", "Triangles"},
    {204, "triangles.opaque", "Opaque"},
    {205, "triangles.transparent", "Transparent"},
};
}  // namespace

KEL_EXPORT void FrameIdMapFile(const char* path) {
  if (!Started() || !path) return;
  ChannelFile checked(false);  // a map that cannot be written whole is left empty
  if (!checked.Open(path, "wb")) return;
  std::FILE* file = checked.file();
  if (binaryOutput) {
    WriteBinaryHeader(file);
    for (const FrameId& f : kFrameIds) WriteStringRecord(f.id, f.binaryName, file);
  } else {
    for (const FrameId& f : kFrameIds) std::fprintf(file, "%d,%s\r\n", f.id, f.textName);
  }
  checked.Close();
}
