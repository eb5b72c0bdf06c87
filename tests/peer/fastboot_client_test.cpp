// The common fastboot host client (Debian's /usr/bin/fastboot) against a
// simulated board served over fastboot's TCP transport: it must complete
// getvar, flash (download and flash), erase and reboot, which is the proof
// that the simulated fastboot stage speaks the protocol as real boards do.
// The client runs on the real clock; the link is fast so the test stays short.
// (The fastboot client and the loopback sockets are on the POSIX side only.)

#ifndef _WIN32

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/fastboot_tcp.h"
#include "sim/sim_bus.h"
#include "tests/support/dialog_harness.h"

namespace {

constexpr const char* kClient = "/usr/bin/fastboot";

struct ClientRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

class FastbootClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kClient)) GTEST_SKIP() << kClient << " is not installed (package fastboot)";
    sim::BoardConfig c = sim::MakeBoardConfig(0);
    c.startStage = sim::Stage::kFastboot;
    c.fastbootRebootsTo = sim::Stage::kFastboot;
    c.linkBytesPerSecond = 400'000'000;
    c.latencyUs = 125;
    c.reenumerateMs = 100;
    bus_.AddBoard(c);
    server_ = std::make_unique<sim::FastbootTcpServer>(bus_, c.path);
    ASSERT_TRUE(server_->Start());
  }

  // Runs the client with `args` against the server, bounded by coreutils' timeout.
  ClientRun Client(const std::string& args) {
    const std::string command = "timeout 60 " + std::string(kClient) + " -s tcp:127.0.0.1:" +
                                std::to_string(server_->Port()) + " " + args + " 2>&1";
    ClientRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  std::string MakeImage(std::size_t size) {
    std::vector<char> bytes(size);
    std::uint32_t x = 7;
    for (char& b : bytes) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<char>(x >> 24);
    }
    image_ = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    const std::filesystem::path path = folder_.Path() / "boot.img";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  vxtest::TempFolder folder_;
  sim::SimBus bus_;
  std::unique_ptr<sim::FastbootTcpServer> server_;
  std::vector<std::uint8_t> image_;
};

TEST_F(FastbootClientTest, CompletesGetvarFlashEraseAndReboot) {
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"product", "simboard"}, {"version", "0.4"}}) {
    const ClientRun run = Client(std::string("getvar ") + name);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(std::string(name) + ": " + value), std::string::npos) << run.output;
  }

  const std::string image = MakeImage(3 * 1024 * 1024 + 123);
  const ClientRun flash = Client("flash boot " + image);
  EXPECT_EQ(flash.exitCode, 0) << flash.output;
  const auto boot = bus_.Partition(0, "boot");
  ASSERT_TRUE(boot.has_value()) << flash.output;
  EXPECT_EQ(boot->bytes, image_);
  EXPECT_EQ(boot->hash, sim::StreamHash::Of(image_.data(), image_.size()));
  EXPECT_EQ(boot->writes, 1u);

  const ClientRun erase = Client("erase cache");
  EXPECT_EQ(erase.exitCode, 0) << erase.output;
  const auto cache = bus_.Partition(0, "cache");
  ASSERT_TRUE(cache.has_value()) << erase.output;
  EXPECT_EQ(cache->erases, 1u);

  const ClientRun reboot = Client("reboot");
  EXPECT_EQ(reboot.exitCode, 0) << reboot.output;
  EXPECT_TRUE(bus_.WaitFor(0, [](const sim::BoardState& s) { return s.reenumerations == 1; }, 5000));

  EXPECT_EQ(server_->LastError(), "");
  EXPECT_EQ(bus_.State(0).protocolErrors, 0u);
  const auto exchanges = server_->Exchanges();
  bool downloaded = false;
  for (const auto& ex : exchanges) {
    if (ex.command.rfind("download:", 0) != 0) continue;
    downloaded = true;
    EXPECT_EQ(ex.dataBytes, image_.size());
    EXPECT_EQ(ex.reply.rfind("OKAY", 0), 0u) << ex.reply;
  }
  EXPECT_TRUE(downloaded);
}

}  // namespace

#endif  // _WIN32
