/*
 * Runs velastro-cli commands inside the test process and checks what they left behind on the
 * emulated boards, in files and in the process itself. The images and the script are generated
 * once and shared, and the same bytes later serve as the expected contents when a board's
 * partitions are compared. Board checks read the simulator's records, while capture files and JSON
 * summaries are read back from disk. For the thread check, a test takes the list of names before
 * its run and hands it back afterwards to be waited for.
 */
#include "tests/usb/usb_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "cli/args.h"
#include "cli/run_command.h"

namespace usbtest {
namespace {

// Fills the image from a xorshift generator, so a given seed yields the same bytes in each run and
// different seeds give images that cannot be mistaken for one another. The state must not start at
// zero, because xorshift would stay there; seeds 1 to 5, used below, all start it at a nonzero
// value.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x | 1);  // no zero word anywhere (a frame's length word included)
  }
  return bytes;
}

void Save(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, which CapturedWrites then turns into an empty list
// of writes.
std::vector<std::uint8_t> Load(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// The static local is built on the first call, and later calls return the same object, so tests in
// one process share the folder and must give their own output files distinct names where they
// matter.
const Images& SmallImages() {
  static const Images images = [] {
    Images m;
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/velastro-usb-XXXXXX";
    m.dir = mkdtemp(pattern);
    m.bl1 = Pattern(8 * 1024, 1);
    m.bootloader = Pattern(20 * 1024, 2);
    m.uboot = Pattern(12 * 1024 + 7, 3);
    m.boot = Pattern(40 * 1024, 4);
    // 70000 bytes are four pieces of 16384 (65536) and a last one of 4464.
    m.system = Pattern(70000, 5);  // more than one 16 KB piece, not a multiple of it
    Save(m.dir / "bl1.bin", m.bl1);
    Save(m.dir / "bootloader.bin", m.bootloader);
    Save(m.dir / "u-boot.bin", m.uboot);
    Save(m.dir / "boot.img", m.boot);
    Save(m.dir / "system.img", m.system);
    // The script below uses the bare file names saved above, so both must change together. Its
    // stream is a temporary that closes the file at the end of the statement, before a run can
    // read it.
    m.script = m.dir / "bench.cfg";
    // A minute for every command: the fast clock makes it 6 s of real time,
    // which five copies of these tests on one core of a loaded machine need
    // (5 s made a reply's wait half a second).
    std::ofstream(m.script) << "OXA_STORE bl1 stage1 60 100 bl1.bin\n"
                               "OXA_WAIT\n"
                               "OXA_COMMAND getstate 60\n"
                               "OXA_COMMAND dnload emmc boot 0x40000000 bootloader.bin 60 10\n"
                               "OXA_COMMAND store uboot stage2 u-boot.bin 60\n"
                               "OXA_WAIT\n"
                               "OXA_FASTBOOT getvar version 60\n"
                               "OXA_FASTBOOT flash boot 60 boot.img\n"
                               "OXA_FASTBOOT flash system 60 system.img\n"
                               "OXA_FASTBOOT erase userdata 60\n"
                               "OXA_FASTBOOT devices 60\n";
    return m;
  }();
  return images;
}

// Arguments that do not parse are a mistake in the test: they record a failure and return -1,
// apart from the exit codes the commands give.
int Cli(const std::vector<std::string>& args) {
  std::string error;
  const auto options = cli::ParseArgs(args, &error);
  if (!options) {
    ADD_FAILURE() << error;
    return -1;
  }
  switch (options->command) {
    case cli::Command::Run: return cli::RunScript(*options);
    case cli::Command::List: return cli::ListBoards(*options);
    default: ADD_FAILURE() << "not a command of these tests"; return -1;
  }
}

int Cli(const std::vector<std::string>& args, std::string* out, std::string* err) {
  // Text still buffered from before must go out first, or it would turn up in the capture. The
  // flush after the command likewise brings its last output into the capture before that ends.
  // Captures cannot be nested, as gtest allows one per stream at a time.
  std::fflush(stdout);
  std::fflush(stderr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int code = Cli(args);
  std::fflush(stdout);
  std::fflush(stderr);
  *out = ::testing::internal::GetCapturedStdout();
  *err = ::testing::internal::GetCapturedStderr();
  return code;
}

// A fastboot download's first chunk carries the load address in its first word.
std::vector<std::uint8_t> Stamped(std::vector<std::uint8_t> bytes) {
  // Only the first four bytes change, in a copy, so the shared image stays as it was. The image
  // must hold at least four bytes.
  const std::uint8_t address[4] = {0x00, 0x14, 0x02, 0x02};
  std::memcpy(bytes.data(), address, sizeof address);
  return bytes;
}

::testing::AssertionResult Flashed(sim::SimBus& sim, int board) {
  const Images& m = SmallImages();
  const std::vector<std::uint8_t> boot = Stamped(m.boot), system = Stamped(m.system);
  const auto parts = sim.Partitions(board);
  const struct {
    const char* what;
    const std::vector<std::uint8_t>* bytes;
  } want[] = {{"bl1.bin", &m.bl1}, {"bootloader.bin", &m.bootloader}, {"u-boot.bin", &m.uboot},
              {"boot.img", &boot}, {"system.img", &system}};
  // This pass accepts an image in whichever partition holds it, so it does not depend on the names
  // the early stages store under.
  for (const auto& w : want) {
    bool found = false;
    for (const auto& [name, record] : parts) found = found || record.bytes == *w.bytes;
    if (!found) return ::testing::AssertionFailure() << "board " << board << ": no partition holds " << w.what;
  }
  const auto b = parts.find("boot");
  const auto s = parts.find("system");
  // The pass above would accept boot and system swapped, so these two are also checked by name.
  // The end checks come first because the iterators are dereferenced after them.
  if (b == parts.end() || s == parts.end() || b->second.bytes != boot || s->second.bytes != system)
    return ::testing::AssertionFailure() << "board " << board << ": boot or system differ";
  return ::testing::AssertionSuccess();
}

std::vector<std::vector<std::uint8_t>> Received(sim::SimBus& sim, int board) {
  std::vector<std::vector<std::uint8_t>> writes;
  for (const sim::TranscriptEntry& e : sim.Transcript(board))
    if (e.direction == sim::Direction::kToBoard) writes.push_back(e.bytes);
  return writes;
}

// Walks the capture record by record: a 16-byte record header with the stored length at offset 8,
// then a packet header that gives its own length, then the data.
std::vector<std::vector<std::uint8_t>> CapturedWrites(const std::filesystem::path& pcap) {
  const std::vector<std::uint8_t> file = Load(pcap);
  std::vector<std::vector<std::uint8_t>> writes;
  std::size_t at = 24;  // the global header
  while (at + 16 <= file.size()) {
    std::uint32_t length = 0;
    std::memcpy(&length, &file[at + 8], 4);
    at += 16;
    // A record cut off by the end of the file, or too short for the fields read below, ends the
    // walk; the writes found so far are kept.
    if (at + length > file.size() || length < 27) break;
    const std::uint8_t* r = &file[at];
    const std::uint16_t headerLength = static_cast<std::uint16_t>(r[0] | r[1] << 8);
    const bool completion = (r[16] & 1) != 0;
    const std::uint8_t endpoint = r[21];
    // Endpoint 0x01 is number 1 towards the board; the opposite direction would have the top bit
    // set, 0x81. Completions are skipped so that a write is taken from its submission alone. The
    // length check keeps the copied range from running backwards.
    if (!completion && endpoint == 0x01 && headerLength <= length)
      writes.emplace_back(r + headerLength, r + length);
    at += length;
  }
  return writes;
}

std::string ResultOf(const std::filesystem::path& json, const std::string& port) {
  std::ifstream f(json);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The closing quote is part of the search, so 1-1.1 does not match the row of 1-1.10. This is a
  // plain text search: it relies on the summary's exact spacing and on a row giving its port
  // before its result.
  const std::size_t at = text.find("\"port\": \"" + port + "\"");
  if (at == std::string::npos) return {};
  const std::string key = "\"result\": \"";
  const std::size_t r = text.find(key, at);
  if (r == std::string::npos) return {};
  return text.substr(r + key.size(), text.find('"', r + key.size()) - r - key.size());
}

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      // A thread may end between the directory read and this open. Its name is then empty, the
      // list differs, and ThreadsBackTo samples again.
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
    }
    closedir(d);
  }
  // Directory order means nothing here; sorted lists compare equal whenever the same names occur
  // equally often.
  std::sort(names.begin(), names.end());
  return names;
}

::testing::AssertionResult ThreadsBackTo(const std::vector<std::string>& before) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::vector<std::string> now = ThreadNames();
  // The lists must be equal, so a thread missing from before the run also fails, not just an extra
  // one.
  while (now != before && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = ThreadNames();
  }
  if (now == before) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "threads before:";
  for (const std::string& n : before) failure << " " << n;
  failure << "; after:";
  for (const std::string& n : now) failure << " " << n;
  return failure;
}

}  // namespace usbtest
