// The bench the command line runs on: simulated boards (--sim N), or the real
// driver where there is one.
#pragma once

#include <memory>
#include <string>

#include "cli/args.h"
#include "platform/bus.h"

namespace cli {

// A bus with the boards of `options`, or null and a message when none can be had
// (on Linux without --sim; a malformed --fault).
std::unique_ptr<bus::Bus> MakeBench(const SimOptions& options, std::string* error);

#ifdef _WIN32
// The boards' real download driver (platform/win32).
std::unique_ptr<bus::Bus> MakeDriverBus(std::string* error);
#endif

}  // namespace cli
