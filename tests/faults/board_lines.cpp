/*
 * Builds the predicates and edits that compare one board's log lines with a reference board's. A
 * check is a closure run later on both line lists: it matches a tail, edits a copy of the
 * reference, or ignores one dump's body. The edits and the dump check locate their lines through
 * Find, whose result equals the list's size when nothing matches.
 */
#include "tests/faults/board_lines.h"

#include <algorithm>

#include "tests/support/log_file.h"

namespace faults {

const std::u16string kExitLine = Logged(u"Write thread Exit##################");
const std::u16string kRuler =
    Logged(u"---------------------------------------------------------------------------");
const std::u16string kDumpHeading =
    Logged(u"Display Response Packet----------------------------------------------------");

LinesCheck EndsWith(Lines tail) {
  return [tail](const Lines& reference, const Lines& got) -> testing::AssertionResult {
    // The size test comes first so that stepping back from the end stays inside `got`.
    if (got.size() < tail.size() || !std::equal(tail.begin(), tail.end(), got.end() - tail.size()))
      return testing::AssertionFailure() << "the lines do not end with\n" << vxtest::JoinLines(tail);
    const std::size_t head = got.size() - tail.size();
    // With 5 lines and a tail of 2, the first 3 must equal the reference's first 3; the reference
    // may go on longer.
    if (head > reference.size() || !std::equal(got.begin(), got.begin() + head, reference.begin()))
      return testing::AssertionFailure() << "the lines before the fault differ from a board without one";
    return testing::AssertionSuccess();
  };
}

LinesCheck ReferenceWith(std::function<void(Lines&)> edit) {
  return [edit](const Lines& reference, const Lines& got) -> testing::AssertionResult {
    Lines expected = reference;
    edit(expected);
    if (got == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "expected\n" << vxtest::JoinLines(expected);
  };
}

LinesCheck SameAsReference() {
  return ReferenceWith([](Lines&) {});
}

std::size_t Find(const Lines& lines, const std::u16string& text, int n, bool prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool hit = prefix ? lines[i].rfind(text, 0) == 0 : lines[i] == text;
    // Only hits count `n` down, so n = 1 passes over the first match and returns the second.
    if (hit && n-- == 0) return i;
  }
  return lines.size();
}

std::function<void(Lines&)> Replace(const std::u16string& from, int n, const std::u16string& to, bool prefix) {
  // Captures by copy, because the closure outlives the arguments.
  return [=](Lines& lines) {
    const std::size_t at = Find(lines, from, n, prefix);
    if (at < lines.size()) lines[at] = to;
  };
}

std::function<void(Lines&)> DropThroughDump(const std::u16string& first, int n) {
  return [=](Lines& lines) {
    const std::size_t from = Find(lines, first, n);
    if (from >= lines.size()) return;
    std::size_t to = from;
    while (to < lines.size() && lines[to] != kRuler) ++to;
    // The ruler goes too: `first` at 4 and ruler at 9 removes 4 to 9. Without a ruler, everything
    // from `first` on goes.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(to + 1, lines.size())));
  };
}

LinesCheck ReferenceExceptDump(int n) {
  return [n](const Lines& reference, const Lines& got) -> testing::AssertionResult {
    auto strip = [&](Lines lines) {
      const std::size_t from = Find(lines, kDumpHeading, n);
      std::size_t to = from;
      while (to < lines.size() && lines[to] != kRuler) ++to;
      // Heading and ruler stay, so dumps of different lengths still compare equal; if either is
      // missing, nothing is stripped.
      if (from < lines.size() && to < lines.size())
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from + 1),
                    lines.begin() + static_cast<std::ptrdiff_t>(to));
      return lines;
    };
    // Identical logs fail as well, since the dump has to differ.
    if (strip(got) == strip(reference) && got != reference) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "only response dump " << n << " was to differ";
  };
}

const Lines kWaitLines = {Logged(u"Wait Re-Connect AP USB Device"),
                          Logged(u"Please Run Re-Enumeration Sequence on AP")};

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace faults
