// What the figures were measured on: cores, CPU model, memory, and how busy
// the machine was (load average), read from /proc.
#pragma once

#include <string>

namespace bench {

struct Machine {
  unsigned cores = 0;
  std::string cpuModel;
  double memoryGB = 0;
};

Machine DescribeMachine();
// The one-minute load average, or -1 when unknown.
double LoadAverage();

}  // namespace bench
