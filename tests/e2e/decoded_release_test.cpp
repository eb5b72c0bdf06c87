// The window removes the run's decoded copies of compressed images once its
// last board has ended, as the command line does when its run ends: a station
// left open all day keeps no decoded image on its disk between runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/e2e_bench.h"
#include "tests/support/compress.h"

namespace e2e {
namespace {

using DecodedRelease = Bench;

// Files of `folder` this process holds open, named or not (a copy without a
// name shows as "<path> (deleted)"). Windows cannot take a name from an open
// file, so there a copy still held is a file still in the folder.
int OpenFilesIn(const std::filesystem::path& folder) {
  int n = 0;
#ifdef _WIN32
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
#else
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(folder.string() + "/", 0) == 0) ++n;
  }
#endif
  return n;
}

TEST_F(DecodedRelease, CopiesGoWhenTheLastBoardHasEnded) {
  const std::filesystem::path decoded = h.Folder() / "decoded";
  std::filesystem::create_directories(decoded);
  ::setenv("VELASTRO_TMPDIR", decoded.string().c_str(), 1);
  AddBoards(2, sim::Stage::kBootLoader, true, [](sim::BoardConfig& c) { c.handOverCommand = -1; });
  WriteImage("loader.bin", 4096000 + 12345, 1);
  const Bytes packed = vxtest::Compress("zstd", Image("loader.bin"));
  std::ofstream(h.Folder() / "loader.bin.zst", std::ios::binary)
      .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  const auto script = WriteScript("flash.cfg", "OXA_COMMAND store a b loader.bin.zst 600\r\n");
  ASSERT_TRUE(StartDialog());
  ChooseScript(script);
  Click(IDC_START_BUTTON);
  ASSERT_TRUE(runs.WaitEnded(2, kDueMs));
  ASSERT_TRUE(WaitAllFree(kDueMs));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Stored(i, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin")) << "board " << i;
  }
  // The dialog hears of the last worker's end after its slot is free.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDueMs);
  while (OpenFilesIn(decoded) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(OpenFilesIn(decoded), 0) << "the decoded copy is still open";
  ::unsetenv("VELASTRO_TMPDIR");
}

}  // namespace
}  // namespace e2e
