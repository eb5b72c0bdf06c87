// Length, copy and A-to-Z-only comparison of texts.
#include "common/text.h"

namespace {

// Like the C library's case-blind comparison in the "C" locale: A to Z are
// folded to a to z, every other unit compares as it is.
template <typename Unit, typename Wide>
int CompareFolded(const Unit* a, const Unit* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  for (;; ++a, ++b) {
    const Wide ca = static_cast<Wide>(*a) >= 'A' && static_cast<Wide>(*a) <= 'Z'
                        ? static_cast<Wide>(*a) + ('a' - 'A')
                        : static_cast<Wide>(*a);
    const Wide cb = static_cast<Wide>(*b) >= 'A' && static_cast<Wide>(*b) <= 'Z'
                        ? static_cast<Wide>(*b) + ('a' - 'A')
                        : static_cast<Wide>(*b);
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

char16_t FoldAZ(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

int CompareNoCaseAZ(const char16_t* a, const char16_t* b) {
  return CompareFolded<char16_t, std::uint32_t>(a, b);
}

int CompareNoCaseAZ(const char* a, const char* b) {
  return CompareFolded<unsigned char, std::uint32_t>(reinterpret_cast<const unsigned char*>(a),
                                                     reinterpret_cast<const unsigned char*>(b));
}
