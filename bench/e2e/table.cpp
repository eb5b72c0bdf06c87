/*
 * Turns rows of ready-made text into one aligned table, measuring every column before writing any
 * line.
 */
#include "bench/e2e/table.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

namespace bench {

std::string Format(const char* format, ...) {
  // Longer results are cut to 511 characters.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string RenderTable(const std::vector<Row>& rows) {
  std::vector<Row> all;
  all.push_back({"figure", "measured", "against", "ratio", "target", "holds"});
  all.insert(all.end(), rows.begin(), rows.end());
  auto cells = [](const Row& r) {
    // Points into the row instead of copying, so the row must outlive the array.
    return std::array<const std::string*, 6>{&r.figure, &r.measured, &r.against, &r.ratio, &r.target, &r.holds};
  };
  std::array<std::size_t, 6> width{};
  for (const Row& r : all) {
    const auto c = cells(r);
    for (std::size_t i = 0; i < c.size(); ++i) width[i] = std::max(width[i], c[i]->size());
  }
  std::string out;
  for (std::size_t n = 0; n < all.size(); ++n) {
    const auto c = cells(all[n]);
    std::string line;
    for (std::size_t i = 0; i < c.size(); ++i) {
      line += *c[i];
      // The last column gets no padding, and blanks left by empty cells are trimmed below.
      if (i + 1 < c.size()) line += std::string(width[i] - c[i]->size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
    if (n == 0) {
      std::size_t total = 0;
      // Each column counts its two-blank gap; the last has none, hence the 2 taken off the total.
      for (std::size_t w : width) total += w + 2;
      out += std::string(total - 2, '-') + "\n";
    }
  }
  return out;
}

}  // namespace bench
