// The bus the command line runs on: simulated boards (--sim N), the boards'
// USB ids through libusb (--usb or VELASTRO_USB), or the maker's driver on
// Windows. The choice is made here and in the programs' mains, never below.
#pragma once

#include <memory>
#include <string>

#include "cli/args.h"
#include "platform/bus.h"

namespace cli {

// The id list asked for (--usb, else VELASTRO_USB), or empty.
std::string UsbIdList(const Options& options);

// A bus for `options`, or null with a one-line *error (a usage error: exit 2).
// *note (if given) receives a line for standard error when the choice set aside
// something the user gave (VELASTRO_USB beside --sim).
std::unique_ptr<bus::Bus> MakeBoardBus(const Options& options, std::string* error, std::string* note = nullptr);

// Why the board at `path` could not be opened (no permission on its node,
// claimed by another program, gone), or empty when the bus cannot tell.
std::string BoardProblem(bus::Bus& bus, const std::u16string& path);
// The interface path of a listed set's entry, or empty when it cannot be read.
std::u16string InterfacePathAt(bus::Bus& bus, bus::DeviceInfoSet set, std::uint32_t index);
// True when BoardProblem's text says the board has left the bus.
bool BoardGone(const std::string& problem);

// What to tell the operator when a run listed no board: each present board's
// problem, or that no board matched the id list.
std::string NoBoardsText(bus::Bus& bus, const Options& options);

}  // namespace cli
