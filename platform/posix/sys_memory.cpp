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
// A buffer of 2 MB or more starts on a 2 MB boundary, is rounded up to whole
// 2 MB and asks for huge pages: the kernel's copy of a chunk from the page
// cache then walks two pages instead of a thousand, and a fast link's worker
// spent a quarter less CPU. Where the system gives no huge pages the same
// mapping simply holds small ones.
//
// Under AddressSanitizer the pages come from the heap after all, so that a
// read or write past the buffer's end is still caught.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/sanitizers.h"
#include "platform/sys.h"

#ifdef VX_ASAN
#define VX_PAGES_FROM_HEAP 1
#endif

namespace sys {
#ifndef VX_PAGES_FROM_HEAP
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t MappedSize(std::size_t bytes) {
  return bytes < kHugePage ? bytes : (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// A mapping of `size` bytes (whole huge pages) on a huge-page boundary:
// reserved with one huge page to spare, the spare trimmed off both ends.
void* MapHugeAligned(std::size_t size) {
  if (size > SIZE_MAX - kHugePage) return MAP_FAILED;
  void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return MAP_FAILED;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t end = start + size + kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(p, size, MADV_HUGEPAGE);  // a request; refused where huge pages are off
#endif
  bool populated = false;
#ifdef MADV_POPULATE_WRITE
  populated = madvise(p, size, MADV_POPULATE_WRITE) == 0;
#endif
  if (!populated) {  // older kernels: one write a page faults it in (the pages are zero already)
    auto* bytes = static_cast<volatile std::uint8_t*>(p);
    for (std::size_t at = 0; at < size; at += 4096) bytes[at] = 0;
  }
  return p;
}

}  // namespace
#endif

void* AllocatePages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
#ifdef VX_PAGES_FROM_HEAP
  void* heap = std::calloc(1, bytes);
  if (heap == nullptr) SetLastError(kErrorNotEnoughMemory);
  return heap;
#else
  void* p = MAP_FAILED;
  if (bytes >= kHugePage) {
    p = MapHugeAligned(MappedSize(bytes));
  } else {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  }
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
  if (pages != nullptr && bytes != 0) munmap(pages, MappedSize(bytes));
#endif
}

// Under a sanitizer the heap is the sanitizer's own: the C library's trim
// would walk arenas that were never set up (it crashed under ThreadSanitizer).
void ReturnFreeHeap() {
#if defined(__GLIBC__) && !defined(VX_ASAN) && !defined(VX_TSAN)
  malloc_trim(0);
#endif
}

}  // namespace sys
