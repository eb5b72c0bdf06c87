// Debug output captured for tests: every text passed to the debug output is
// kept as one entry, exactly as traced ("OnDestroy\n"), in the order the
// traces happened. Thread-safe: workers trace while the test reads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vxtest {

class TraceLog {
 public:
  void Append(std::u16string_view text);
  void Clear();

  std::vector<std::u16string> Entries() const;
  std::size_t Size() const;
  // Index of the first entry at or after `from` equal to `exact` (or containing
  // `part`), or -1.
  int IndexOf(std::u16string_view exact, int from = 0) const;
  int IndexContaining(std::u16string_view part, int from = 0) const;
  int Count(std::u16string_view exact) const;
  int CountContaining(std::u16string_view part) const;
  // True when each text occurs as an entry after the one before it.
  bool InOrder(std::initializer_list<std::u16string_view> exact) const;
  // Waits (real milliseconds) until an entry equal to / containing the text exists.
  bool WaitFor(std::u16string_view exact, std::uint32_t realMs) const;
  bool WaitForContaining(std::u16string_view part, std::uint32_t realMs) const;
  // All entries as UTF-8, one a line, for failure messages.
  std::string Dump() const;

 private:
  template <typename Pred>
  int IndexWhere(int from, Pred pred) const;
  template <typename Pred>
  bool WaitWhere(std::uint32_t realMs, Pred pred) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::u16string> entries_;
};

// UTF-16 to UTF-8 for test messages (gtest prints char16_t strings as numbers).
std::string Utf8(std::u16string_view text);

}  // namespace vxtest
