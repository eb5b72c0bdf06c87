// Reading a large script: every directive kind, comments and blank lines,
// with the image files the lines name present in the script's folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "script/command_record.h"
#include "script/script_reader.h"

namespace {

// 6000 lines in all. The 12 is repeated in the item count below and must follow the lines added
// per block.
constexpr int kBlocks = 500;  // 12 lines each

// Owns a folder on disk for its lifetime: the constructor fills it and the destructor removes it
// with everything inside.
struct ScriptFolder {
  std::filesystem::path path;
  std::string text;

  ScriptFolder() {
    path = std::filesystem::temp_directory_path() / "velastro-script-bench";
    std::filesystem::create_directories(path);
    // The names the script's lines refer to; a file that cannot be opened is skipped here.
    for (const char* name : {"bl1.bin", "boot.img", "loader.bin"}) {
      if (std::FILE* f = std::fopen((path / name).string().c_str(), "wb")) {
        std::fputs("image bytes", f);
        std::fclose(f);
      }
    }
    for (int i = 0; i < kBlocks; ++i) {
      text += "; block " + std::to_string(i) + "\r\n";
      text += "OXA_STORE bl1 stage1 10 100 bl1.bin\r\n";
      text += "OXA_WAIT\r\n";
      text += "OXA_COMMAND getstate 5\r\n";
      text += "OXA_COMMAND dnload emmc boot 0x40000000 loader.bin 30 10\r\n";
      text += "OXA_COMMAND store uboot stage2 loader.bin 30 ; second stage\r\n";
      text += "\r\n";
      text += "OXA_FASTBOOT getvar version 5\r\n";
      text += "OXA_FASTBOOT flash boot 30 boot.img\r\n";
      text += "OXA_FASTBOOT erase userdata 10\r\n";
      text += "OXA_FASTBOOT -w 10\r\n";
      text += "OXA_FASTBOOT devices 5\r\n";
    }
  }
  ~ScriptFolder() { std::filesystem::remove_all(path); }
};

void BM_ReadLargeScript(benchmark::State& state) {
  // Static, because the library may call this function several times: the folder and text are
  // built once, outside the timed loop, and removed at exit.
  static ScriptFolder folder;
  const std::u16string where = folder.path.u16string();
  for (auto _ : state) {
    CommandRecord* list = nullptr;
    std::int32_t size = 0;
    ScriptReport report;
    if (ReadCommandScriptText(folder.text, where.c_str(), QuietScriptOptions(), &list, &size, &report) != 0)
      state.SkipWithError("the script was refused");
    // The list is released in every iteration, so memory does not grow, and the release is part of
    // the measured time.
    if (list != nullptr) ReleaseCommandList(list, size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folder.text.size()));
  state.SetItemsProcessed(state.iterations() * kBlocks * 12);  // lines
}
BENCHMARK(BM_ReadLargeScript)->Unit(benchmark::kMillisecond);

}  // namespace
