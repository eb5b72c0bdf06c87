// Each measured run is a process of its own, so that its CPU time and its
// peak resident memory are its own (the kernel's accounting of the child, as
// /usr/bin/time -v reports it). The child reports its figures as lines of
// "name value" on its standard output, and "error text" when it failed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

struct ChildResult {
  bool ran = false;       // the child started and exited normally with 0
  std::string error;      // what went wrong, from the child's "error" line or its exit
  std::map<std::string, double> values;
  std::string output;     // everything it wrote on its standard output and standard error
  double wallS = 0;
  double cpuS = 0;        // user + system
  double maxRssMB = 0;    // peak resident set, 10^6 bytes
};

// Runs `program` with `args` and waits for it. With `reports`, its output is
// read as figures; otherwise it is only kept.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args, bool reports = true);

// The child's side: one figure, or the failure.
void Report(const std::string& name, double value);
void ReportError(const std::string& text);

}  // namespace bench
