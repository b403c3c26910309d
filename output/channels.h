// channels.h - output files, the output key and the string record.
#pragma once
#include <cstdint>
#include <cstdio>

namespace kel {

// Binary form of the id-to-name files, and the key that scrambles their text.
extern bool binaryOutput;
extern char* outputKey;
extern int32_t outputKeyLength;

// The per-frame channels (null when off).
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

// id (int32 LE), length mod 65536 (uint16 LE), bytes XOR-ed with the output key.
void WriteStringRecord(int32_t id, const char* text, std::FILE* file);
// One record whose text is prefix followed by text (no copy, no length limit).
void WriteStringRecord2(int32_t id, const char* prefix, const char* text, std::FILE* file);
// Writes the two bytes 0x42 0x01.
void WriteBinaryHeader(std::FILE* file);
// Closes *file if open and sets it null.
void CloseChannel(std::FILE*& file);

}  // namespace kel
