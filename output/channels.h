// channels.h - output files, the output key and the string record.
#pragma once
#include <cstdint>
#include <cstdio>

#include "output/channel_file.h"

namespace kel {

// Binary form of the id-to-name files, and the key that scrambles their text.
extern bool binaryOutput;
extern char* outputKey;
extern int32_t outputKeyLength;

// The per-frame channels (null when off). Each is the file of a checked ChannelFile.
struct Channels {
  std::FILE* fps = nullptr;
  std::FILE* graphics = nullptr;
  std::FILE* memory = nullptr;
  std::FILE* time = nullptr;
  std::FILE* gc = nullptr;
  std::FILE* log = nullptr;  // custom values
  std::FILE* cpu = nullptr;
  std::FILE* nameMap = nullptr;      // IdMapFile, first path
  std::FILE* namedIdList = nullptr;  // IdMapFile, second path
  std::FILE* valueNameMap = nullptr; // LogIdMapFile
};
extern Channels g_channels;

// The id-to-name files keep their records until they are in the file.
extern ChannelFile g_nameMapFile;
extern ChannelFile g_namedIdListFile;
extern ChannelFile g_valueNameMapFile;  // written under the custom values' lock

// id (int32 LE), length mod 65536 (uint16 LE), bytes XOR-ed with the output key.
void WriteStringRecord(int32_t id, const char* text, std::FILE* file);
// One record whose text is prefix followed by text (no copy, no length limit).
void WriteStringRecord2(int32_t id, const char* prefix, const char* text, std::FILE* file);
// Writes the two bytes 0x42 0x01.
void WriteBinaryHeader(std::FILE* file);
extern const char kBinaryHeader[2];

// Queue one name entry in the form binaryOutput asks for now: the string record of id and
// prefix + text, or the line "%u,%s%s\r\n".
void QueueNameEntry(ChannelFile& file, uint32_t id, const char* prefix, const char* text);
// The same with the lengths known (text may then hold no NUL within them).
void QueueNameEntry(ChannelFile& file, uint32_t id, const char* prefix, size_t prefixLength, const char* text,
                    size_t textLength);
// Queue the line "%u\r\n".
void QueueIdLine(ChannelFile& file, uint32_t id);

// Opens a channel's checked file and sets its handle (null when the open fails).
void OpenChannel(std::FILE*& channel, const char* path, const char* mode);
// A checked flush of a channel's file (a plain one of any other file); false when what was
// written since the last flush did not reach the file.
bool FlushChannel(std::FILE* file);
// Flushes and closes *file if open and sets it null.
void CloseChannel(std::FILE*& file);
// Flushes the name map and the named-id list.
void FlushNameMaps();
// Closes the name map, the named-id list, the GC tree, CPU tree, memory, custom value, time,
// FPS and graphics files and the value-name map, in this order.
void CloseEveryChannel();

}  // namespace kel
