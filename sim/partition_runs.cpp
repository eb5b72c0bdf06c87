// A partition held as runs: a board's partition may be larger than the
// memory of the machine that simulates it (sparse images of several GiB that
// are mostly fill or left alone), so what a flash writes is kept per run.
#include <algorithm>
#include <iterator>
#include <utility>

#include "sim/sim_board.h"

namespace sim {
namespace {

std::uint64_t End(const PartitionRun& r) { return r.offset + r.length; }

// The part of `r` within [from, to), which must overlap it.
PartitionRun Cut(const PartitionRun& r, std::uint64_t from, std::uint64_t to) {
  PartitionRun part;
  part.offset = std::max(r.offset, from);
  part.length = std::min(End(r), to) - part.offset;
  part.fill = r.fill;
  if (!r.bytes.empty()) {
    const auto first = r.bytes.begin() + static_cast<std::ptrdiff_t>(part.offset - r.offset);
    part.bytes.assign(first, first + static_cast<std::ptrdiff_t>(part.length));
  }
  return part;
}

// True when `b` continues `a` with the same kind of bytes; `a` then takes it.
bool Join(PartitionRun& a, const PartitionRun& b) {
  if (End(a) != b.offset || a.bytes.empty() != b.bytes.empty()) return false;
  if (a.bytes.empty()) {
    if (a.fill != b.fill) return false;
  } else {
    a.bytes.insert(a.bytes.end(), b.bytes.begin(), b.bytes.end());
  }
  a.length += b.length;
  return true;
}

}  // namespace

void WritePartitionRun(std::vector<PartitionRun>& runs, PartitionRun run) {
  if (run.length == 0) return;
  std::vector<PartitionRun> out;
  out.reserve(runs.size() + 2);
  const auto add = [&out](PartitionRun r) {
    if (out.empty() || !Join(out.back(), r)) out.push_back(std::move(r));
  };
  bool placed = false;
  const auto place = [&] {
    if (!placed) add(run);
    placed = true;
  };
  for (PartitionRun& r : runs) {
    if (End(r) <= run.offset) {
      add(std::move(r));
    } else if (r.offset >= End(run)) {
      place();
      add(std::move(r));
    } else {
      if (r.offset < run.offset) add(Cut(r, r.offset, run.offset));
      place();
      if (End(r) > End(run)) add(Cut(r, End(run), End(r)));
    }
  }
  place();
  runs.swap(out);
}

}  // namespace sim
