/*
 * Answers what hardware and load the figures were taken under, by picking single lines out of the
 * text files Linux keeps under /proc.
 */
#include "bench/e2e/machine.h"

#include <fstream>
#include <thread>

namespace bench {
namespace {

// The value after the colon of the first line of `file` that starts with `key`.
std::string Field(const char* file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

}  // namespace

Machine DescribeMachine() {
  Machine m;
  m.cores = std::thread::hardware_concurrency();
  m.cpuModel = Field("/proc/cpuinfo", "model name");
  const std::string total = Field("/proc/meminfo", "MemTotal");  // "24682496 kB"
  // std::stod stops at the space before "kB", so 24682496 kB gives 24682496 * 1024 / 1e9, about
  // 25.27 decimal GB; an empty field leaves memoryGB at 0.
  if (!total.empty()) m.memoryGB = std::stod(total) * 1024.0 / 1e9;
  return m;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

}  // namespace bench
