// What the usb tests share: a small script and its images, a run of the
// command line in this process, and the checks on what the boards received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/usb/usb_bench.h"

namespace usbtest {

constexpr const char* kIds = "1209:0001,1209:0002,1209:0003";
// The runs' wait limit (--wait-timeout): 400 s of the fast clock, 40 s of real
// time, which five copies of these tests on one core of a loaded machine leave
// a board to re-enumerate in (the default's 6 s did not, nor 20 s at load 23).
// A board that comes back never waits it out; one that is missing ends at it.
constexpr const char* kWaitLimit = "400";

struct Images {
  std::filesystem::path dir;
  std::filesystem::path script;
  std::vector<std::uint8_t> bl1, bootloader, uboot, boot, system;
};
// Written once per process into a temporary folder.
const Images& SmallImages();

// Runs a velastro-cli command line in this process; returns its exit code.
int Cli(const std::vector<std::string>& args);
// The same with standard output and error captured.
int Cli(const std::vector<std::string>& args, std::string* out, std::string* err);

// Every image of the script reached the board, byte for byte.
::testing::AssertionResult Flashed(sim::SimBus& sim, int board);
// What the board received, write by write.
std::vector<std::vector<std::uint8_t>> Received(sim::SimBus& sim, int board);
// The host-to-board data of a capture file, write by write.
std::vector<std::vector<std::uint8_t>> CapturedWrites(const std::filesystem::path& pcap);
// A board's result in a run's JSON summary ("done", "failed", ...), or empty.
std::string ResultOf(const std::filesystem::path& json, const std::string& port);
// The process's threads by name, sorted: what a leftover thread is shows in a failure.
std::vector<std::string> ThreadNames();
// Waits until the process's threads are `before` again: a thread that signals
// its end before it exits is still there for a moment. A thread left behind
// fails after a minute, named.
::testing::AssertionResult ThreadsBackTo(const std::vector<std::string>& before);

}  // namespace usbtest
