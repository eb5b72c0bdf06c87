// Whole pages from the system: zeroed, every byte usable, and on Linux a
// large buffer on a huge-page boundary that goes back whole when freed
// (outside AddressSanitizer, whose builds take them from the heap so that
// overruns are still caught).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/sanitizers.h"
#include "platform/sys.h"

namespace {

// Pages from the system, not the heap: on Linux, outside AddressSanitizer.
#if defined(__linux__) && !defined(VX_ASAN)
constexpr bool kLinuxPages = true;
#else
constexpr bool kLinuxPages = false;
#endif

// The process's mapped address space, in kB, or -1.
long MappedKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

TEST(Pages, AreZeroedWholeAndLargeOnesStartOnAHugePageBoundary) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, kHuge - 1, kHuge,
                           std::size_t{4096064}, 3 * kHuge + 1}) {
    auto* p = static_cast<std::uint8_t*>(sys::AllocatePages(size));
    ASSERT_NE(p, nullptr) << size;
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < size; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u) << size;
    std::memset(p, 0xA5, size);
    EXPECT_EQ(p[size - 1], 0xA5);
    if (kLinuxPages && size >= kHuge) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHuge, 0u) << size;
    }
    sys::FreePages(p, size);
  }
  EXPECT_EQ(sys::AllocatePages(0), nullptr);
  sys::FreePages(nullptr, 4096);
}

// A station flashes all day: a buffer that comes and goes leaves nothing of
// itself mapped, not even the rounding up to whole huge pages.
TEST(Pages, GoBackToTheSystemWholeWhenFreed) {
  if (!kLinuxPages) GTEST_SKIP() << "pages from the heap, or no /proc";
  constexpr std::size_t kChunk = 4096064;
  sys::FreePages(sys::AllocatePages(kChunk), kChunk);  // anything the first call maps for good
  const long before = MappedKilobytes();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 50; ++i) {
    void* p = sys::AllocatePages(kChunk);
    ASSERT_NE(p, nullptr) << i;
    sys::FreePages(p, kChunk);
  }
  EXPECT_LT(MappedKilobytes() - before, 1024) << "kB left mapped after 50 buffers";
}

}  // namespace
