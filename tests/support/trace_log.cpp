/*
 * Keeps traced texts in one growing list under a single mutex and answers searches, counts and
 * bounded waits over it. Appending wakes the waiters, which rescan the whole list, so a text
 * traced before the wait began counts too. Exact and partial lookups share two private templates
 * and differ only in the predicate passed.
 */
#include "tests/support/trace_log.h"

#include <chrono>

#include "platform/sys.h"

namespace vxtest {

void TraceLog::Append(std::u16string_view text) {
  std::lock_guard<std::mutex> guard(mu_);
  entries_.emplace_back(text);
  cv_.notify_all();
}

void TraceLog::Clear() {
  std::lock_guard<std::mutex> guard(mu_);
  entries_.clear();
}

std::vector<std::u16string> TraceLog::Entries() const {
  std::lock_guard<std::mutex> guard(mu_);
  return entries_;
}

std::size_t TraceLog::Size() const {
  std::lock_guard<std::mutex> guard(mu_);
  return entries_.size();
}

template <typename Pred>
int TraceLog::IndexWhere(int from, Pred pred) const {
  // Held while pred runs, so pred must not call back into this log: the mutex is not recursive.
  std::lock_guard<std::mutex> guard(mu_);
  // A negative start means 0; one past the end finds nothing.
  for (std::size_t i = from < 0 ? 0 : static_cast<std::size_t>(from); i < entries_.size(); ++i) {
    if (pred(entries_[i])) return static_cast<int>(i);
  }
  return -1;
}

template <typename Pred>
bool TraceLog::WaitWhere(std::uint32_t realMs, Pred pred) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The list is checked before sleeping, so a bound of 0 still finds an existing entry. One
  // cleared before the waiter wakes is missed.
  return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] {
    for (const auto& e : entries_) {
      if (pred(e)) return true;
    }
    return false;
  });
}

int TraceLog::IndexOf(std::u16string_view exact, int from) const {
  return IndexWhere(from, [exact](const std::u16string& e) { return e == exact; });
}

int TraceLog::IndexContaining(std::u16string_view part, int from) const {
  return IndexWhere(from, [part](const std::u16string& e) { return e.find(part) != std::u16string::npos; });
}

int TraceLog::Count(std::u16string_view exact) const {
  std::lock_guard<std::mutex> guard(mu_);
  int n = 0;
  for (const auto& e : entries_) n += e == exact ? 1 : 0;
  return n;
}

int TraceLog::CountContaining(std::u16string_view part) const {
  std::lock_guard<std::mutex> guard(mu_);
  int n = 0;
  for (const auto& e : entries_) n += e.find(part) != std::u16string::npos ? 1 : 0;
  return n;
}

bool TraceLog::InOrder(std::initializer_list<std::u16string_view> exact) const {
  int from = 0;
  for (std::u16string_view text : exact) {
    const int at = IndexOf(text, from);
    if (at < 0) return false;
    // Steps past the match so one entry cannot serve twice: with A, B, A, asking for A, A matches
    // 0 and 2, but B, B fails.
    from = at + 1;
  }
  return true;
}

bool TraceLog::WaitFor(std::u16string_view exact, std::uint32_t realMs) const {
  return WaitWhere(realMs, [exact](const std::u16string& e) { return e == exact; });
}

bool TraceLog::WaitForContaining(std::u16string_view part, std::uint32_t realMs) const {
  return WaitWhere(realMs, [part](const std::u16string& e) { return e.find(part) != std::u16string::npos; });
}

std::string TraceLog::Dump() const {
  std::string out;
  // Iterates over a copy, so converting does not hold up tracing threads.
  for (const auto& e : Entries()) {
    out += Utf8(e);
    if (out.empty() || out.back() != '\n') out += '\n';
  }
  return out;
}

std::string Utf8(std::u16string_view text) { return sys::WideToAnsi(text); }

}  // namespace vxtest
