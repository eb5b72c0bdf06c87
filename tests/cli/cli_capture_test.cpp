// --capture writes pcap files that tshark reads as USB, and what went out to a
// board is exactly what the script sends: every byte of each download, with
// the load address over its first four, as the boards expect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the example bench against one simulated board with capturing on, lets tshark take the
// host's payload out of the pcap file, and looks for each image in those bytes. Shell carries the
// outside steps: it returns the command's standard output and puts the status from pclose in code,
// which is 0 only when the command succeeded. Unhex then turns tshark's hex text back into bytes
// to search.
std::string Shell(const std::string& command, int* code) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 65536> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  *code = pclose(pipe);
  return out;
}

// Anything but a lowercase hex digit is skipped, so the line breaks between packets vanish and an
// image sent in several transfers reads as one run. For example 1a, newline, 2b gives the bytes
// 0x1A 0x2B.
std::string Unhex(const std::string& text) {
  std::string bytes;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) continue;
    value = value * 16 + static_cast<unsigned>(v);
    if (++nibbles == 2) {
      bytes += static_cast<char>(value);
      nibbles = 0;
      value = 0;
    }
  }
  return bytes;
}

TEST(CliCapture, TsharkReadsTheBoardsTrafficByteForByte) {
  const fs::path dir = fs::temp_directory_path() / ("vxcap-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  int code = -1;
  Shell("python3 '" VELASTRO_SOURCE_DIR "/examples/make-images.py'", &code);
  ASSERT_EQ(code, 0);
  Shell("cd '" + dir.string() + "' && '" VELASTRO_CLI "' run '" VELASTRO_SOURCE_DIR
      "/examples/bench.cfg' --sim 1 --fast-clock -q --capture caps 2>&1",
      &code);
  ASSERT_EQ(code, 0);
  const fs::path pcap = dir / "caps" / "COM10.pcap";
  ASSERT_TRUE(fs::exists(pcap));
  const std::string list = Shell("tshark -r '" + pcap.string() + "' 2>/dev/null", &code);
  ASSERT_EQ(code, 0) << "tshark could not read the capture";
  EXPECT_NE(list.find("USB"), std::string::npos) << list.substr(0, 500);
  const std::string out = Unhex(Shell("tshark -r '" + pcap.string() +
                                        "' -Y 'usb.src == host' -T fields -e usb.capdata 2>/dev/null",
                                    &code));
  ASSERT_EQ(code, 0);
  for (const char* name : {"boot.img", "system.img"}) {
    std::ifstream in(std::string(VELASTRO_SOURCE_DIR "/examples/images/") + name, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 4u);
    // The length 4 is needed because the literal begins with a zero byte, at which a plain
    // conversion to std::string would stop.
    const std::string sent = std::string("\x00\x14\x02\x02", 4) + image.substr(4);
    EXPECT_NE(out.find(sent), std::string::npos) << name;
  }
  EXPECT_NE(out.find("getvar:partition-type:system"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
