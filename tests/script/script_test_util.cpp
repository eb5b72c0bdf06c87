/*
 * Builds the values the script tests compare against and runs scripts from memory. Image and
 * SparseImage put files into the script folder and return the path to expect in a record, and Read
 * fills a Parsed, whose destructor releases the list. ExpectRecords and Reject wrap that round
 * trip for scripts that must succeed and scripts that must fail.
 */
#include "tests/script/script_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/sys.h"
#include "script/script_reader.h"

namespace scripttest {

std::string Packet(const std::map<std::size_t, std::uint8_t>& bytes) {
  std::string packet(512, '\0');
  for (const auto& [offset, value] : bytes) packet.at(offset) = static_cast<char>(value);
  return packet;
}

std::u16string U(std::string_view text) { return sys::AnsiToWide(text); }
std::string Utf8(std::u16string_view text) { return sys::WideToAnsi(text); }

void ExpectRecord(const CommandRecord& actual, const Rec& expected, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(actual.dwFlags, expected.flags);
  EXPECT_EQ(actual.dwDelay, expected.delay);
  EXPECT_EQ(actual.dwTimeout, expected.timeout);
  EXPECT_EQ(actual.bReadResponse, expected.read);
  EXPECT_EQ(actual.dwSkipOnError, expected.skip);
  EXPECT_EQ(actual.wChecksum, 0);
  ASSERT_EQ(actual.dwDataSize, expected.data.size());
  ASSERT_EQ(actual.pData == nullptr, expected.data.empty());
  if (actual.pData == nullptr) return;
  const std::string bytes(reinterpret_cast<const char*>(actual.pData), actual.dwDataSize);
  EXPECT_EQ(bytes, expected.data);
  // A 512-byte packet, or data that already ends in a zero, needs no further byte. "erase:cache"
  // has a dwDataSize of 11, so pData[11] is read and must be zero.
  if (expected.data.size() != 512 && expected.data.back() != '\0') {
    EXPECT_EQ(actual.pData[actual.dwDataSize], 0) << "text block must end in a zero byte";
  }
}

ScriptFixture::ScriptFixture() : folder_(temp_.Path() / "bench") { std::filesystem::create_directory(folder_); }

std::u16string ScriptFixture::Folder() const { return U(folder_.string()); }

std::string ScriptFixture::Image(const std::string& name, const std::string& bytes) {
  std::ofstream(folder_ / name, std::ios::binary) << bytes;
  return folder_.string() + static_cast<char>(sys::PathSeparator()) + name;
}

std::string ScriptFixture::SparseImage(const std::string& name, std::uint64_t size) {
  std::error_code error;
  // resize_file works on an existing file, so an empty one is created and closed first.
  std::ofstream(folder_ / name, std::ios::binary).close();
  std::filesystem::resize_file(folder_ / name, size, error);
  if (error) return {};
  return folder_.string() + static_cast<char>(sys::PathSeparator()) + name;
}

// A failed read can also leave an array here, so the release depends on the pointer and not on
// `result`.
Parsed::~Parsed() {
  if (list != nullptr) ReleaseCommandList(list, size);
}

void Read(std::string_view script, const std::u16string& folder, Parsed* out, const ScriptOptions& options) {
  out->result = ReadCommandScriptText(script, folder.c_str(), options, &out->list, &out->size, &out->report);
}

void ScriptTest::ExpectRecords(const std::string& script, const std::vector<Rec>& expected) {
  SCOPED_TRACE(script);
  Parsed p;
  Read(script, fx_.Folder(), &p);
  ASSERT_EQ(p.result, 0) << p.Reason();
  ASSERT_EQ(p.Count(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) ExpectRecord(p.list[i], expected[i], "record " + std::to_string(i));
}

// Uses EXPECT checks because the fatal ASSERT ones cannot stand in a function that returns a
// value.
std::string ScriptTest::Reject(const std::string& script) {
  Parsed p;
  Read(script, fx_.Folder(), &p);
  EXPECT_EQ(p.result, -1) << script;
  EXPECT_TRUE(p.report.bFailed) << script;
  return p.Reason();
}

}  // namespace scripttest
