// A board's log lines, as the fault tests expect them: what a board logs in a
// run without faults (the reference, taken from a clean board of the same
// run) and how a fault changes that.
//
// Lines carry the board's port as "@" (vxtest::LinesOfPort): logged lines
// read "[@]Write End", posted ones "@ - Read : OKAY".
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace faults {

using Lines = std::vector<std::u16string>;

inline std::u16string Logged(const std::u16string& text) { return u"[@]" + text; }
inline std::u16string Posted(const std::u16string& text) { return u"@ - " + text; }
extern const std::u16string kExitLine;   // "[@]Write thread Exit##################"
extern const std::u16string kRuler;      // the line that ends a response dump
extern const std::u16string kDumpHeading;
extern const Lines kWaitLines;           // the two lines of an OXA_WAIT

Lines Join(std::initializer_list<Lines> parts);

// A board's expected lines, given those of a board without a fault.
using LinesCheck = std::function<testing::AssertionResult(const Lines& reference, const Lines& got)>;

// What a board without a fault logs up to some line, then exactly `tail`.
LinesCheck EndsWith(Lines tail);
// What a board without a fault logs, changed by `edit`.
LinesCheck ReferenceWith(std::function<void(Lines&)> edit);
LinesCheck SameAsReference();
// Only the n-th response dump (between its heading and its ruler) differs.
LinesCheck ReferenceExceptDump(int n);

// Index of the n-th line (from 0) equal to / beginning with `text`, or the end.
std::size_t Find(const Lines& lines, const std::u16string& text, int n = 0, bool prefix = false);
// Edits: the n-th line equal to (beginning with) `from` becomes `to`; the lines
// from the n-th `first` through the ruler of the response dump after it go.
std::function<void(Lines&)> Replace(const std::u16string& from, int n, const std::u16string& to,
                                    bool prefix = false);
std::function<void(Lines&)> DropThroughDump(const std::u16string& first, int n = 0);

}  // namespace faults
