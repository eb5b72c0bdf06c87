// Helpers of the script tests: expected records written out by hand, image
// files in a scratch folder, and a script read from memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "script/command_record.h"
#include "script/script_context.h"
#include "tests/support/dialog_harness.h"

#include <gtest/gtest.h>

namespace scripttest {

// A record as a test expects it; `data` holds the exact dwDataSize bytes.
struct Rec {
  std::uint32_t flags = 0;
  std::string data;
  std::uint32_t delay = 0;
  std::uint32_t timeout = 0;
  std::uint32_t read = 0;
  std::uint32_t skip = 0;
};

// 512 packet bytes: zero except the listed offsets.
std::string Packet(const std::map<std::size_t, std::uint8_t>& bytes);
// A text with its zero byte(s) as sent.
inline std::string Z(std::string_view text, int zeros = 1) { return std::string(text) + std::string(zeros, '\0'); }

// Checks every field; a payload also has to end in a zero byte past dwDataSize
// when it is a text (so C string readers stop inside the block).
void ExpectRecord(const CommandRecord& actual, const Rec& expected, const std::string& where);

// UTF-8 test text to the program's UTF-16.
std::u16string U(std::string_view text);
std::string Utf8(std::u16string_view text);

// The current directory is a fresh empty folder (nothing resolves there by
// accident); images live in its subfolder "bench", the script's folder.
class ScriptFixture {
 public:
  ScriptFixture();
  // Writes an image of `bytes` into the script folder; returns the path the
  // reader will record (folder, separator, name).
  std::string Image(const std::string& name, const std::string& bytes);
  // A sparse image of `size` bytes (no data written); empty path when the file
  // system cannot make one.
  std::string SparseImage(const std::string& name, std::uint64_t size);
  std::u16string Folder() const;
  const std::filesystem::path& Cwd() const { return temp_.Path(); }

 private:
  vxtest::TempFolder temp_;
  std::filesystem::path folder_;
};

// A script read from memory, quietly; releases its list.
struct Parsed {
  int result = -1;
  CommandRecord* list = nullptr;
  std::int32_t size = 0;
  ScriptReport report;
  Parsed() = default;
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  ~Parsed();
  int Count() const { return static_cast<int>(size / static_cast<std::int32_t>(sizeof(CommandRecord))); }
  std::string Reason() const { return Utf8(report.fault.strReason); }
};

void Read(std::string_view script, const std::u16string& folder, Parsed* out,
          const ScriptOptions& options = ScriptOptions{nullptr, false, false});

// Tests that read lines against image files of a ScriptFixture.
class ScriptTest : public ::testing::Test {
 protected:
  // The script reads successfully into exactly these records.
  void ExpectRecords(const std::string& script, const std::vector<Rec>& expected);
  // The script is rejected; returns the reason.
  std::string Reject(const std::string& script);

  ScriptFixture fx_;
};

}  // namespace scripttest
