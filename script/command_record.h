// One step for a board's worker, and the list of steps a script becomes.
//
// A list is one contiguous heap array of records with its length in bytes. A
// record owns its payload (pData) exactly when dwDataSize is non-zero; every
// payload is a heap block of its own. The record is never stored or sent, so
// its size is sizeof(CommandRecord) everywhere.
#pragma once

#include <cstdint>

// Kind bits of dwFlags.
constexpr std::uint32_t CMDF_WITH_DATA = 0x01;  // packet followed by its image record; response code tested
constexpr std::uint32_t CMDF_WAIT = 0x08;       // wait for the board to re-enumerate (alone: 8)
constexpr std::uint32_t CMDF_FILE = 0x10;       // pData is an image path, sent in chunks
constexpr std::uint32_t CMDF_FASTBOOT = 0x20;   // fastboot text, or with CMDF_FILE a download's data
constexpr std::uint32_t CMDF_PACKET = 0x40;     // 512-byte packet, or with CMDF_FILE the data after one
constexpr std::uint32_t CMDF_FRAMED = 0x80;     // image sent framed (address, length, data, checksum)

struct CommandRecord {
  std::uint32_t dwFlags;        // kind; 0 in a record no directive filled
  std::uint32_t bReadResponse;  // 1: read one response after the data
  std::uint8_t* pData;          // fastboot text, 512-byte packet or image path (ANSI)
  std::uint32_t dwDataSize;     // payload bytes; 0 exactly when pData is null
  std::uint16_t wChecksum;      // running sum of a framed image's bytes (image reader)
  std::uint32_t dwDelay;        // ms to pause after the step succeeded
  std::uint32_t dwTimeout;      // s to wait for a write or an answer
  std::uint32_t dwSkipOnError;  // records passed over when a 0x41 packet is refused
};

// Deep copy: every payload duplicated with one extra zero byte. Returns 0, or -1
// with nothing allocated and *out null (null out, length <= 0, allocation failure).
int CopyCommandList(const CommandRecord* source, CommandRecord** out, std::int32_t lengthBytes);
// Frees every payload still set (clearing the pointers), then the array.
void ReleaseCommandList(CommandRecord* list, std::int32_t lengthBytes);
// The number of records in a list of `lengthBytes`.
inline std::uint64_t CommandCount(std::uint64_t lengthBytes) { return lengthBytes / sizeof(CommandRecord); }
