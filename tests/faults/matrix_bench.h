// The bench of the fault matrix: ten simulated boards behind the dialog, one
// script that takes every board through all three stages, and the lines and
// partitions a board that meets no fault ends with.
//
// The script (command indices in brackets):
//   boot ROM    [0] framed image bl1.bin, [1] wait for the hand-over
//   boot loader [2] getstate, [3] dnload packet, [4] its raw image loader.bin,
//               [5] store packet, [6] its raw image uboot.bin (hands over),
//               [7] wait for the hand-over
//   fastboot    [8] getvar:version, [9]-[13] flash boot.img (partition type,
//               max-download-size, download, the image, flash), [14] erase
//               userdata, [15] devices, [16] reboot
// boot.img is longer than one chunk, so its download has a full chunk (waited
// for without a limit) and a short last one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/sim_dialog_bench.h"

namespace faults {

enum Command : std::uint64_t {
  kRom = 0,
  kWaitLoader = 1,
  kGetstate = 2,
  kDnload = 3,
  kDnloadData = 4,
  kStore = 5,
  kStoreData = 6,
  kWaitFastboot = 7,
  kGetvar = 8,
  kDownloadData = 12,
  kDevices = 15,
  kReboot = 16,
  kCommandCount = 17,
};

constexpr int kBoards = 10;
constexpr std::size_t kRomBytes = 24 * 1024;
constexpr std::size_t kLoaderBytes = 200 * 1024;
constexpr std::size_t kUbootBytes = 300 * 1024;
constexpr std::size_t kBootBytes = 4096000 + 40000;  // a full chunk and a short one
constexpr std::uint32_t kAddress = 0x40000000;

// A limit of 100 s would be 2 s of real time on the bench's clock: too short
// for a healthy board's reply on a loaded machine. Every line of these
// scripts has the patient one; a test whose fault is a time-out speeds the
// clock up once nothing but the faulty board waits on it.
constexpr std::uint32_t kPatientLimit = vxtest::SimDialogBench::kPatientLimit;
extern const std::string kMatrixScript;  // matrix.cfg
extern const std::string kStayScript;    // stay.cfg: the same without [16] reboot
// Writes the scripts and their images into the bench's folder.
void MakeMatrixFiles(vxtest::SimDialogBench& bench);
// Partition -> image name (SimDialogBench::ExpectPartitions) of what a board
// stores in a whole run; the letters of `which` pick some: R rom, D dnload,
// S store, B boot, U userdata (erased).
std::map<std::string, std::string> MatrixPartitions(const std::string& which = "RDSBU");

}  // namespace faults
