/*
 * Generates the two fault test scripts and their image files, and tells which image each partition
 * should hold after a run. Both scripts come from one generator, so they differ only in the final
 * reboot line. The image names given to the bench here are the same ones the partition table
 * answers with, so a renamed image has to change in both places.
 */
#include "tests/faults/matrix_bench.h"

#include <string>

#include "sim/sim_board.h"

namespace faults {

namespace {

// Every stage with every limit `limit` seconds.
std::string StayScript(std::uint32_t limit) {
  const std::string l = std::to_string(limit);
  return "; Every stage of a board, as the fault tests drive it.\n"
         "OXA_STORE bl1 stage1 " + l + " 0 bl1.bin\n"
         "OXA_WAIT\n"
         "OXA_COMMAND getstate " + l + " 0\n"
         "OXA_COMMAND dnload emmc boot 0x40000000 loader.bin " + l + " 0\n"
         "OXA_COMMAND store uboot stage2 uboot.bin " + l + " 0\n"
         "OXA_WAIT\n"
         "OXA_FASTBOOT getvar version " + l + "\n"
         "OXA_FASTBOOT flash boot " + l + " boot.img\n"
         "OXA_FASTBOOT erase userdata " + l + "\n"
         "OXA_FASTBOOT devices " + l + "\n";
}

}  // namespace

// Must stay above kMatrixScript, which copies it: strings in one source file are initialised in
// the order of their definitions.
const std::string kStayScript = StayScript(kPatientLimit);
const std::string kMatrixScript = kStayScript + "OXA_FASTBOOT reboot " + std::to_string(kPatientLimit) + "\n";

void MakeMatrixFiles(vxtest::SimDialogBench& bench) {
  bench.MakeImage("bl1.bin", kRomBytes, 1);
  bench.MakeImage("loader.bin", kLoaderBytes, 2);
  bench.MakeImage("uboot.bin", kUbootBytes, 3);
  // The board's boot partition is compared with the stamped copy, not with boot.img itself, so the
  // stamped bytes are kept under a name of their own.
  bench.KeepImage("boot.img as stored", vxtest::StampedImage(bench.MakeImage("boot.img", kBootBytes, 4)));
  bench.WriteFile("matrix.cfg", kMatrixScript);
  bench.WriteFile("stay.cfg", kStayScript);
}

std::map<std::string, std::string> MatrixPartitions(const std::string& which) {
  std::map<std::string, std::string> all;
  for (char c : which) {
    switch (c) {
      case 'R': all[sim::RomImageName(sim::kLoadAddress)] = "bl1.bin"; break;
      case 'D': all[sim::DnloadImageName(0, 1, 0, kAddress)] = "loader.bin"; break;
      case 'S': all[sim::StoreImageName(sim::kLoadAddress)] = "uboot.bin"; break;
      case 'B': all["boot"] = "boot.img as stored"; break;
      case 'U': all["userdata"] = ""; break;
      // An unknown letter adds no entry, and a repeated one only writes the same entry again.
      default: break;
    }
  }
  return all;
}

}  // namespace faults
