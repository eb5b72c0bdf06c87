// The bench's one table: a row per figure, columns padded to their widest cell.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string figure;
  std::string measured;
  std::string against;  // what the measurement is held against
  std::string ratio;
  std::string target;
  std::string holds;    // "yes", "NO", or empty when the row has no target
};

std::string RenderTable(const std::vector<Row>& rows);
// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace bench
