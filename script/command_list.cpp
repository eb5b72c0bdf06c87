/*
 * Copies and frees step lists in which the payloads are heap blocks apart from the array. A copy
 * takes over the whole array first and then puts each payload into a new block, so that the two
 * lists can be released independently. Release frees the payloads before the array, because the
 * array holds the only pointers to them.
 */
#include <cstdlib>
#include <cstring>

#include "script/command_record.h"

int CopyCommandList(const CommandRecord* source, CommandRecord** out, std::int32_t lengthBytes) {
  if (out == nullptr || lengthBytes <= 0) return -1;
  *out = nullptr;
  if (source == nullptr) return -1;
  auto* copy = static_cast<CommandRecord*>(std::calloc(1, static_cast<std::size_t>(lengthBytes)));
  if (copy == nullptr) return -1;
  std::memcpy(copy, source, static_cast<std::size_t>(lengthBytes));
  const std::uint64_t count = CommandCount(static_cast<std::uint64_t>(lengthBytes));
  for (std::uint64_t i = 0; i < count; ++i) {
    copy[i].pData = nullptr;
    if (source[i].dwDataSize == 0) continue;
    auto* block = static_cast<std::uint8_t*>(std::calloc(1, std::size_t{source[i].dwDataSize} + 1));
    if (block == nullptr) {
      ReleaseCommandList(copy, lengthBytes);
      return -1;
    }
    // A size without data still gets a block, filled with zeros.
    if (source[i].pData != nullptr) std::memcpy(block, source[i].pData, source[i].dwDataSize);
    copy[i].pData = block;
  }
  *out = copy;
  return 0;
}

void ReleaseCommandList(CommandRecord* list, std::int32_t lengthBytes) {
  if (list == nullptr) return;
  // With a length of 0 or less only the array itself is freed.
  const std::uint64_t count = lengthBytes > 0 ? CommandCount(static_cast<std::uint64_t>(lengthBytes)) : 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::free(list[i].pData);
    list[i].pData = nullptr;
  }
  std::free(list);
}
