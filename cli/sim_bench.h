// The bench the command line runs on: simulated boards (--sim N), or the real
// driver where there is one.
#pragma once

#include <memory>
#include <string>

#include "cli/args.h"
#include "platform/bus.h"

namespace cli {

// A bus with the simulated boards of `options`, or null and a message (no
// board asked for; a malformed --fault). cli/bus_choice.h picks the bus.
std::unique_ptr<bus::Bus> MakeBench(const SimOptions& options, std::string* error);

}  // namespace cli
