// Pages straight from the system on POSIX.
//
// The chunk buffers are 4 MB and come and go with every worker. From the
// heap, glibc serves the first from a fresh mapping, then raises its mapping
// threshold on that free and keeps every later one in the arena of the thread
// that freed it: a station that runs all day ends up holding a buffer per
// arena that ever saw one. A private mapping goes back at once. It is
// populated when made: one call faults its pages in, rather than a fault per
// page under the first read (slow on virtual machines).
//
// Under AddressSanitizer the pages come from the heap after all, so that a
// read or write past the buffer's end is still caught.
#include <sys/mman.h>

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/sys.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_PAGES_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_PAGES_FROM_HEAP 1
#endif
#endif

namespace sys {

void* AllocatePages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
#ifdef VX_PAGES_FROM_HEAP
  void* heap = std::calloc(1, bytes);
  if (heap == nullptr) SetLastError(kErrorNotEnoughMemory);
  return heap;
#else
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;
#endif
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  return p;
#endif
}

void FreePages(void* pages, std::size_t bytes) {
#ifdef VX_PAGES_FROM_HEAP
  (void)bytes;
  std::free(pages);
#else
  if (pages != nullptr && bytes != 0) munmap(pages, bytes);
#endif
}

void ReturnFreeHeap() {
#if defined(__GLIBC__) && !defined(VX_PAGES_FROM_HEAP)
  malloc_trim(0);
#endif
}

}  // namespace sys
