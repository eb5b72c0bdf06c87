// Fuzzes the script reader with scripts held in memory. A few image files
// exist in the script folder so that image words can resolve. Beyond memory
// safety, a list that reads successfully must be one a worker can run: every
// record is of a kind the directives make, with the payload that kind needs,
// a packet is followed by its image, and all-zero records only at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/sys.h"
#include "script/script_reader.h"

namespace {

std::u16string MakeFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error) / "velastro_fuzz_script";
  std::filesystem::create_directories(folder, error);
  std::ofstream(folder / "a", std::ios::binary) << "abc";
  std::ofstream(folder / "b.img", std::ios::binary) << std::string(300, 'b');
  std::ofstream(folder / "e", std::ios::binary).close();
  std::filesystem::create_directories(folder / "d", error);
  std::filesystem::current_path(folder, error);
  return sys::AnsiToWide(folder.string());
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsZero(const CommandRecord& r) {
  return r.dwFlags == 0 && r.bReadResponse == 0 && r.pData == nullptr && r.dwDataSize == 0 && r.dwDelay == 0 &&
         r.dwTimeout == 0 && r.dwSkipOnError == 0;
}

void CheckList(const CommandRecord* list, int count) {
  bool zeroSeen = false;
  for (int i = 0; i < count; ++i) {
    const CommandRecord& r = list[i];
    Check((r.pData != nullptr) == (r.dwDataSize > 0));
    Check(r.wChecksum == 0);
    if (IsZero(r)) {
      zeroSeen = true;
      continue;
    }
    Check(!zeroSeen);
    switch (r.dwFlags) {
      case 0x08: Check(r.pData == nullptr); break;
      case 0x20: case 0x30: case 0x50: Check(r.pData != nullptr); break;
      case 0x90: break;  // a store line without its file word has no image
      case 0x40: Check(r.dwDataSize == 512); break;
      case 0x41:
        Check(r.dwDataSize == 512 && r.dwSkipOnError == 1);
        Check(i + 1 < count && list[i + 1].dwFlags == 0x50);
        break;
      default: Check(false);
    }
    if (r.pData != nullptr && r.dwDataSize != 512) Check(r.pData[r.dwDataSize - 1] == 0 || r.dwFlags == 0x20);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::u16string folder = MakeFolder();
  CommandRecord* list = nullptr;
  std::int32_t bytes = 0;
  ScriptReport report;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int result = ReadCommandScriptText(text, folder.c_str(), QuietScriptOptions(), &list, &bytes, &report);
  Check(result == 0 || report.bFailed);
  if (result == 0) CheckList(list, static_cast<int>(CommandCount(static_cast<std::uint64_t>(bytes))));
  if (list != nullptr) ReleaseCommandList(list, bytes);
  return 0;
}
