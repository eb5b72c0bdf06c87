// The command line's bench when no simulated board is asked for: the driver.
#include "cli/sim_bench.h"
#include "platform/win32/bus_win32.h"

namespace cli {

std::unique_ptr<bus::Bus> MakeDriverBus(std::string* /*error*/) { return bus::win32::MakeRealBus(); }

}  // namespace cli
