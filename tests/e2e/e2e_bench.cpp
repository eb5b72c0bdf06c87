/*
 * Lets a test act as the operator and then wait for results that arrive on other threads. Worker
 * reports are folded into one record per run under a mutex, and a condition variable wakes tests
 * that wait for a count; slot and board states are polled against a deadline instead. Dialog
 * fields are read through OnDialogThread, the slots under their lock as well. The bytes of each
 * written image are kept for comparison with what a board stored.
 */
#include "tests/e2e/e2e_bench.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/headless/headless.h"

namespace e2e {

using ui::headless::Driver;

void RunRecorder::OnWorkerStart(const RunBoard& board, std::uint64_t) {
  std::lock_guard<std::mutex> guard(mu_);
  // Only an unfinished run of the same path absorbs a start, so a board launched again after its
  // run ended gets a second record.
  for (const Run& run : runs_) {
    if (!run.ended && run.board.DevPath == board.DevPath) return;  // reopened after a wait
  }
  Run run;
  run.board = board;
  run.startSlot = board.nSlot;
  runs_.push_back(run);
  cv_.notify_all();
}

void RunRecorder::OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t failedIndex) {
  std::lock_guard<std::mutex> guard(mu_);
  for (Run& run : runs_) {
    if (run.ended || run.board.DevPath != board.DevPath) continue;
    run.board = board;
    run.ended = true;
    run.end = end;
    run.failedIndex = failedIndex;
    ++ended_;
    cv_.notify_all();
    return;
  }
  // A worker that could not open its board ends without having started.
  Run run;
  // This record keeps startSlot at -1 and counts for WaitStarted too, which looks at the size of
  // runs_.
  run.board = board;
  run.ended = true;
  run.end = end;
  run.failedIndex = failedIndex;
  runs_.push_back(run);
  ++ended_;
  cv_.notify_all();
}

bool RunRecorder::WaitStarted(std::size_t n, std::uint32_t realMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The count is tested before any sleep, so reports that came before the call are not missed;
  // false means the time ran out.
  return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return runs_.size() >= n; });
}

bool RunRecorder::WaitEnded(std::size_t n, std::uint32_t realMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return ended_ >= n; });
}

std::vector<RunRecorder::Run> RunRecorder::Runs() const {
  std::lock_guard<std::mutex> guard(mu_);
  return runs_;
}

std::size_t RunRecorder::Started() const {
  std::lock_guard<std::mutex> guard(mu_);
  return runs_.size();
}

ProgressWatch::ProgressWatch() {
  Driver::SetChangeObserver([this] { Look(); });
}

ProgressWatch::~ProgressWatch() { Driver::SetChangeObserver(nullptr); }

void ProgressWatch::Look() {
  const ui::headless::ListSnapshot list = Driver::List(IDC_DEVICE_LIST);
  std::lock_guard<std::mutex> guard(mu_);
  for (const auto& row : list.rows) {
    // Cell 0 is the port and cell 3 the progress; each distinct text is kept, and a shorter row is
    // passed over.
    if (row.size() > 3) seen_[row[0]].insert(row[3]);
  }
}

std::map<std::u16string, std::set<std::u16string>> ProgressWatch::Seen() const {
  std::lock_guard<std::mutex> guard(mu_);
  return seen_;
}

Bench::Bench() : progress(std::make_unique<ProgressWatch>()) { SetRunObserver(&runs); }

Bench::~Bench() {
  // The window closes while both observers are still in place; the recorder is then detached
  // before it is destroyed, or a late report would reach a dead object.
  h.Close();
  SetRunObserver(nullptr);
  progress.reset();
}

void Bench::AddBoards(int n, sim::Stage stage, bool plugged,
                      const std::function<void(sim::BoardConfig&)>& tweak) {
  for (int i = 0; i < n; ++i) {
    // Numbering goes on from the boards already added: with one there, two more become 1 and 2.
    // The tweak comes last, so it can override the stage too.
    sim::BoardConfig c = sim::MakeBoardConfig(bus.BoardCount());
    c.startStage = stage;
    if (tweak) tweak(c);
    bus.AddBoard(c, plugged);
  }
}

std::filesystem::path Bench::WriteImage(const std::string& name, std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  // Equal seeds give equal bytes. The + 1 keeps seed 0 off zero, a state these shifts never leave:
  // it starts at 1, which becomes 0x42021 and gives 0x21 as the first byte.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  const std::filesystem::path path = h.Folder() / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  images_[name] = std::move(bytes);
  return path;
}

std::filesystem::path Bench::WriteScript(const std::string& name, const std::string& text) {
  const std::filesystem::path path = h.Folder() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

bool Bench::StartDialog() {
  // Boards on the bench before the window opens announce nothing to it, as on
  // the system: their notices go out before the dialog registers.
  if (!bus.WaitNoticesDelivered(kDueMs) || !h.Start()) return false;
  // The search thread hands its rows to the dialog, so its end alone is not enough; the dialog
  // must have handled them too.
  return h.Traces().WaitFor(u"DevSearchThread END\n", kDueMs) && Driver::WaitIdle(kDueMs);
}

void Bench::ChooseScript(const std::filesystem::path& script) {
  Driver::QueueFileChoice(U(script.string()), U(script.parent_path().string()));
  Click(IDC_BROWSE_BUTTON);
}

void Bench::Click(int controlId) {
  Driver::Click(controlId);
  EXPECT_TRUE(Driver::WaitIdle(kDueMs));
}

bool Bench::AllSlotsFree() {
  bool free = true;
  h.OnDialogThread([&](Csample_applicationDlg& d) {
    std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
    for (const DevInfo& slot : d.m_DevDict.hHandleInfo) free = free && GetSlotState(slot) == SlotState::Free;
  });
  return free;
}

bool Bench::WaitAllFree(std::uint32_t realMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  // A realMs of 0 returns false without a look, whereas WaitBoard tests its predicate before the
  // deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    if (Driver::WaitIdle(realMs) && AllSlotsFree()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool Bench::WaitBoard(int id, const std::function<bool(const sim::BoardState&)>& pred, std::uint32_t realMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!pred(bus.State(id))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<std::vector<std::u16string>> Bench::Rows() { return Driver::List(IDC_DEVICE_LIST).rows; }

std::vector<std::u16string> Bench::LogFileLines() {
  std::u16string name;
  h.OnDialogThread([&](Csample_applicationDlg& d) { name = d.m_wcLogFileName; });
  std::string file;
  for (char16_t c : name) file += static_cast<char>(c);
  std::ifstream in(h.Folder() / "Logs" / file, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  // Low byte first: 0x41 0x00 becomes 'A'. The casts keep bytes from 0x80 up from sign-extending,
  // and an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<std::uint8_t>(raw[i]) | (static_cast<std::uint8_t>(raw[i + 1]) << 8));
  }
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    const std::u16string line = text.substr(start, end - start);
    // The stamp follows the last three tabs; without them rfind gives npos and the line stays
    // whole.
    lines.push_back(line.substr(0, line.rfind(u"\t\t\t")));
  }
  return lines;
}

std::vector<std::u16string> Bench::TracedBoardLines() {
  std::vector<std::u16string> lines;
  for (const std::u16string& e : h.Traces().Entries()) {
    if (e.rfind(u"[COM", 0) == 0 && !e.empty() && e.back() == u'\n') lines.push_back(e.substr(0, e.size() - 1));
  }
  return lines;
}

Bytes Bench::Stored(int id, const std::string& name) {
  const auto record = bus.Partition(id, name);
  return record ? record->bytes : Bytes();
}

// Each byte becomes one unit without decoding, so this suits ASCII text only.
std::u16string Bench::U(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string PortOf(int index) {
  const std::string n = std::to_string(10 + index);
  return u"COM" + std::u16string(n.begin(), n.end());
}

}  // namespace e2e
