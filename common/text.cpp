// Length, copy and A-to-Z-only comparison of texts.
#include "common/text.h"

#include <cstdint>

namespace {

std::uint32_t Fold(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Like the C library's case-blind comparison in the "C" locale: A to Z are
// folded to a to z, every other unit compares as it is (unsigned).
template <typename Unit>
int CompareFolded(const Unit* a, const Unit* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  for (;; ++a, ++b) {
    const std::uint32_t ca = Fold(*a);
    const std::uint32_t cb = Fold(*b);
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (ca == 0) return 0;
  }
}

}  // namespace

std::size_t WStrLen(const char16_t* text) {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (text[n] != u'\0') ++n;
  return n;
}

void WStrCopy(char16_t* dst, std::size_t capacity, const char16_t* src) {
  if (dst == nullptr || capacity == 0) return;
  std::size_t n = 0;
  if (src != nullptr) {
    for (; n + 1 < capacity && src[n] != u'\0'; ++n) dst[n] = src[n];
  }
  dst[n] = u'\0';
}

char16_t FoldAZ(char16_t c) { return static_cast<char16_t>(Fold(c)); }

int CompareNoCaseAZ(const char16_t* a, const char16_t* b) {
  return CompareFolded(a, b);
}

int CompareNoCaseAZ(const char* a, const char* b) {
  return CompareFolded(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b));
}
