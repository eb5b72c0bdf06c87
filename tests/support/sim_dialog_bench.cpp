/*
 * Drives the dialog against simulated boards: a test puts images and scripts in the harness's
 * folder, starts the dialog, chooses a script and clicks, then compares what the boards stored
 * with the images. Dialog state is read on the dialog's thread under the device table's lock, and
 * the waits poll it with a bound in real time. Each image is kept in memory under its name next to
 * its file, and its hash is computed on first use, so stored partitions can be checked without
 * reading files back.
 */
#include "tests/support/sim_dialog_bench.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "platform/headless/headless.h"
#include "resources/resource.h"
#include "tests/support/log_file.h"
#include "tests/support/trace_log.h"
#include "tests/support/wait_until.h"

namespace vxtest {

using ui::headless::Driver;

namespace {

// Fills the bytes from a xorshift generator, so the same size and seed give the same image on
// every run and platform. The multiplier is odd, so two different seeds do not share a start
// state.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 11);
  }
  // A first chunk with 0 in its word at offset 8 is refused by the host.
  for (std::size_t at : {std::size_t{0}, std::size_t{8}})
    if (size >= at + 4 && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 0)
      bytes[at] = 1;
  return bytes;
}

// Copies each char to one UTF-16 unit without decoding, so the text must be ASCII.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

SimDialogBench::SimDialogBench(int boards, const std::function<void(int, sim::BoardConfig&)>& configure,
                               double clockSpeed, int plugged)
    : harness_(&sim_, clockSpeed), boards_(boards) {
  for (int i = 0; i < boards; ++i) {
    sim::BoardConfig config = sim::MakeBoardConfig(i);
    config.latencyUs = 50;
    config.reenumerateMs = 20000;
    // Runs after the defaults above, so a test can override any of them for a single board.
    if (configure) configure(i, config);
    // A negative `plugged` attaches all boards. With 3 boards and plugged = 1, board 0 is attached
    // and boards 1 and 2 are added unattached.
    sim_.AddBoard(config, plugged < 0 || i < plugged);
  }
}

// Closes the dialog while all members still exist, since its threads may use the simulated bus
// until they end.
SimDialogBench::~SimDialogBench() { harness_.Close(); }

const Bytes& SimDialogBench::MakeImage(const std::string& name, std::size_t size, std::uint32_t seed) {
  Bytes bytes = Pattern(size, seed);
  // Binary mode keeps the file byte for byte equal to the copy in memory, also on Windows.
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << PathOf(name);
  return KeepImage(name, std::move(bytes));
}

const Bytes& SimDialogBench::KeepImage(const std::string& name, Bytes bytes) {
  // The cached hash goes with the old bytes; otherwise HashOf would judge partitions by the
  // earlier image of that name.
  hashes_.erase(name);
  return images_[name] = std::move(bytes);
}

void SimDialogBench::WriteFile(const std::string& name, const std::string& text) {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out << text;
  EXPECT_TRUE(out.good()) << "cannot write " << PathOf(name);
}

bool SimDialogBench::Start(bool waitForSearch) {
  if (!harness_.Start()) return false;
  // The name is copied while the dialog is up, so LogFile still works after Close.
  harness_.OnDialogThread([&](Csample_applicationDlg& d) { logName_ = d.m_wcLogFileName; });
  if (!waitForSearch) return true;
  std::vector<std::u16string> present;
  for (int i = 0; i < boards_; ++i) {
    // Boards that are not attached are left out, as waiting for them to be listed would use up the
    // whole bound.
    if (sim_.State(i).present) present.push_back(Port(i));
  }
  // The order matters: first the search thread reports its end, then the dialog works off its
  // messages, and only then are the slots polled.
  const bool listed = harness_.Traces().WaitFor(u"DevSearchThread END\n", kDueMs) && WaitIdle() &&
                      WaitUntil([&] { return EveryBoardListed(present); }, kDueMs);
  EXPECT_TRUE(listed) << "the start-up search did not list the " << present.size() << " boards present";
  return listed;
}

// A row shows before the search thread has finished its slot: what a test
// goes on from is each board's slot listed, not a number of rows.
bool SimDialogBench::EveryBoardListed(const std::vector<std::u16string>& ports) {
  bool all = true;
  harness_.OnDialogThread([&](Csample_applicationDlg& d) {
    // The table's lock is needed on the dialog's thread too, because the search thread also works
    // on the slots.
    std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
    for (const std::u16string& port : ports) {
      bool listed = false;
      for (const DevInfo& slot : d.m_DevDict.hHandleInfo) {
        // A slot with bFilling set does not count, even if its state and port already match.
        listed = listed || (!slot.bFilling && GetSlotState(slot) == SlotState::Listed && port == slot.wcComPort);
      }
      all = all && listed;
    }
  });
  return all;
}

bool SimDialogBench::ChooseScript(const std::string& name) {
  const std::u16string path = Widen(PathOf(name).string());
  // The answer is queued before the click, so that it is there when the browse handler asks for a
  // file.
  Driver::QueueFileChoice(path, Widen(harness_.Folder().string()));
  Driver::Click(IDC_BROWSE_BUTTON);
  const bool chosen = WaitIdle() && Driver::Text(IDC_FILEPATH_STATIC) == path;
  EXPECT_TRUE(chosen) << "the script " << name << " was not chosen";
  return chosen;
}

void SimDialogBench::ClickStart() { Driver::Click(IDC_START_BUTTON); }

void SimDialogBench::SetAutoRun(bool checked) {
  // A click toggles the box, so it is sent only when the state differs from the one wanted.
  if (Driver::Checked(IDC_AUTORUN_CHECK) != checked) Driver::Click(IDC_AUTORUN_CHECK);
  WaitIdle();
}

bool SimDialogBench::Close() { return harness_.Close(); }

bool SimDialogBench::WaitIdle() {
  // With no dialog running there is nothing to wait for, which lets LogTexts be used after Close.
  if (!harness_.IsRunning()) return true;
  const bool idle = Driver::WaitIdle(kDueMs);
  EXPECT_TRUE(idle) << "the dialog did not become idle";
  return idle;
}

// Board 0 is COM10 and board 4 is COM14. Slots, log lines and run records are all matched by this
// name, so it must agree with the port each simulated board reports.
std::u16string SimDialogBench::Port(int board) { return u"COM" + Widen(std::to_string(10 + board)); }

std::vector<std::vector<std::u16string>> SimDialogBench::Rows() const {
  return Driver::List(IDC_DEVICE_LIST).rows;
}

// Gives one state per slot in table order, or an empty list when no dialog is shown.
std::vector<SlotState> SimDialogBench::Slots() {
  std::vector<SlotState> states;
  harness_.OnDialogThread([&](Csample_applicationDlg& d) {
    std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
    for (const DevInfo& slot : d.m_DevDict.hHandleInfo) states.push_back(GetSlotState(slot));
  });
  return states;
}

bool SimDialogBench::WaitAllSlotsFree(std::uint32_t realMs) {
  return WaitUntil(
      [&] {
        const std::vector<SlotState> states = Slots();
        // An empty list means the dialog could not be asked, which does not prove that the slots
        // are free.
        if (states.empty()) return false;
        for (SlotState s : states)
          if (s != SlotState::Free) return false;
        return true;
      },
      realMs);
}

bool SimDialogBench::WaitSlotState(int slot, SlotState state, std::uint32_t realMs) {
  return WaitUntil(
      [&] {
        const std::vector<SlotState> states = Slots();
        // The index is checked on each poll, so a slot outside the table waits out the bound and
        // gives false instead of reading past the list.
        return slot >= 0 && slot < static_cast<int>(states.size()) && states[slot] == state;
      },
      realMs);
}

std::filesystem::path SimDialogBench::LogFile() {
  std::string name;
  for (char16_t c : logName_) name.push_back(static_cast<char>(c));
  return harness_.Folder() / "Logs" / name;
}

std::vector<std::u16string> SimDialogBench::LogTexts() {
  // Lines reach the file through the dialog, so its pending messages must be handled before the
  // file is read.
  WaitIdle();
  return ReadLogTexts(LogFile());
}

std::vector<std::u16string> SimDialogBench::BoardLines(int board) { return LinesOfPort(LogTexts(), Port(board)); }

// `expected` maps a partition name to an image name. The check runs both ways: each expected
// partition must be stored, and each stored one must be expected and exact.
void SimDialogBench::ExpectPartitions(int board, const std::map<std::string, std::string>& expected) {
  const auto stored = sim_.Partitions(board);
  for (const auto& [name, image] : expected)
    EXPECT_TRUE(stored.count(name) != 0) << "board " << board << " lacks partition " << name;
  ExpectOnlyExactPartitions(board, expected);
}

// A partition that is absent is no failure here, which suits a run that was stopped part way.
// Expecting a and b, a board that holds only an exact a passes, while ExpectPartitions would fail.
void SimDialogBench::ExpectOnlyExactPartitions(int board, const std::map<std::string, std::string>& expected) {
  for (const auto& [name, record] : sim_.Partitions(board)) {
    const auto it = expected.find(name);
    if (it == expected.end()) {
      ADD_FAILURE() << "board " << board << " holds an unexpected partition " << name << " of " << record.size
                    << " bytes";
      continue;
    }
    const Bytes& image = ImageOrErased(it->second);
    EXPECT_EQ(record.size, image.size()) << "board " << board << " partition " << name;
    EXPECT_EQ(record.hash, HashOf(it->second)) << "board " << board << " partition " << name
                                               << " differs from " << it->second;
    // A board configured to keep no bytes is judged by size and hash alone.
    if (!record.bytes.empty() || record.size == 0) {
      EXPECT_TRUE(record.bytes == image) << "board " << board << " partition " << name << " differs from "
                                         << it->second;
    }
  }
}

const Bytes& SimDialogBench::ImageOrErased(const std::string& image) const {
  // Static, because the function returns a reference that must outlive the call.
  static const Bytes kErased;
  return image.empty() ? kErased : Image(image);
}

std::uint64_t SimDialogBench::HashOf(const std::string& image) {
  auto it = hashes_.find(image);
  // Hashes once per image name, so checking the same image on many boards does not read it again;
  // KeepImage drops the entry when the bytes change.
  if (it == hashes_.end()) {
    const Bytes& bytes = ImageOrErased(image);
    it = hashes_.emplace(image, sim::StreamHash::Of(bytes.data(), bytes.size())).first;
  }
  return it->second;
}

// Builds the text for a failure message: per board its state and latest run, then the slots and
// the row count. A run still going also gets the traces around its last mentions, to show where it
// stopped.
std::string SimDialogBench::Describe() {
  std::string out;
  for (int i = 0; i < boards_; ++i) {
    const sim::BoardState b = sim_.State(i);
    out += "board " + std::to_string(i) + ": " + (b.present ? "present" : "absent") + " in " +
           sim::StageName(b.stage) + (b.open ? ", open" : "") + ", " + std::to_string(b.reenumerations) +
           " re-enumerations, " + std::to_string(b.faultsFired) + " faults fired, " +
           std::to_string(b.bytesReceived) + " bytes received\n";
    const auto run = runs_.Last(Port(i));
    if (!run) continue;
    out += "  run in slot " + std::to_string(run->slot) + ": started";
    for (std::uint64_t c : run->started) out += " " + std::to_string(c);
    out += "; ended";
    for (const auto& [c, o] : run->outcomes) out += " " + std::to_string(c) + ":" + Utf8(RunOutcomeName(o));
    out += run->ended ? "; worker ended " + Utf8(RunEndName(run->end)) : "; worker running";
    out += "\n";
    if (run->ended) continue;
    // The traces that name a board still running, with what happened around them.
    const std::vector<std::u16string> traces = harness_.Traces().Entries();
    const std::u16string path = sim::MakeBoardConfig(i).path;
    // Positions of the traces that name the board by port or by path, in the order they were
    // captured.
    std::vector<std::size_t> hits;
    for (std::size_t t = 0; t < traces.size(); ++t)
      if ((traces[t].find(Port(i)) != std::u16string::npos || traces[t].find(path) != std::u16string::npos) &&
          traces[t].find(u"does not match") == std::u16string::npos)
        hits.push_back(t);
    // Keeps the last 16 mentions: with 20 hits the loop starts at hit 4.
    const std::size_t from = hits.size() > 16 ? hits.size() - 16 : 0;
    for (std::size_t h = from; h < hits.size(); ++h) {
      // Prints up to two traces on either side: a hit at 5 shows 3 to 7. The test before the
      // subtraction keeps the unsigned index from wrapping, so a hit at 1 starts at 0. Close hits
      // may print the same trace twice.
      for (std::size_t t = hits[h] > 2 ? hits[h] - 2 : 0; t <= hits[h] + 2 && t < traces.size(); ++t)
        out += "    | " + Utf8(traces[t].substr(0, 160)) + (traces[t].empty() || traces[t].back() != u'\n' ? "\n" : "");
      out += "    ---\n";
    }
  }
  const std::vector<SlotState> slots = Slots();
  out += "slots:";
  for (SlotState s : slots) out += " " + std::to_string(static_cast<int>(s));
  out += "\nrows: " + std::to_string(Rows().size()) + "\n";
  return out;
}

// Writes the load address into the first four bytes, low byte first: an address of 0x12345678
// would give 78 56 34 12. A shorter image gets only the bytes that fit. The image is passed by
// value, so the caller's copy stays as it was.
Bytes StampedImage(Bytes image) {
  for (std::size_t i = 0; i < 4 && i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(sim::kLoadAddress >> (8 * i));
  return image;
}

}  // namespace vxtest
