// Pages straight from the system on Windows.
//
// The chunk buffers are 4 MB and come and go with every worker: committed and
// released as a whole, they never sit in a heap between runs.
#include "platform/sys.h"
#include "platform/win32/win32_api.h"

namespace sys {

void* AllocatePages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* pages, std::size_t /*bytes*/) {
  if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}

// Nothing to do: HeapCompact merges free blocks but returns no memory to the
// system (it is meant for debugging), and the process heap has no trim.
void ReturnFreeHeap() {}

}  // namespace sys
