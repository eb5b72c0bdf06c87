/*
 * Decides which boards a run takes from the names it was given, and remembers which names have
 * matched nothing. Learn stores each listed board under its interface path; Chosen looks the
 * serial up there, so a board can be chosen by serial only after Learn. Matches marks every name
 * that fits, and UnmatchedText turns the rest into a message. mu_ guards known_ and matched_,
 * while names_ stays fixed after construction.
 */
#include "cli/board_choice.h"

#include <algorithm>

#include "common/text.h"
#include "platform/sys.h"

namespace cli {
namespace {

// Parts not known of a board are empty strings, so an empty word must not match, even against an
// empty name.
bool Same(const std::string& name, const std::string& word) {
  return !word.empty() && CompareNoCaseAZ(name.c_str(), word.c_str()) == 0;
}

}  // namespace

// matched_ is sized from names_, which works because names_ is declared, and so initialised,
// first.
BoardChoice::BoardChoice(std::vector<std::string> names) : names_(std::move(names)), matched_(names_.size(), false) {}

void BoardChoice::Learn(const DevInfo& slot, const std::string& serial) {
  std::lock_guard<std::mutex> guard(mu_);
  known_[slot.DevPath] = Known{sys::WideToAnsi(slot.wcComPort), serial, sys::WideToAnsi(slot.wcLocationPath)};
}

bool BoardChoice::Matches(const Known& board) const {
  bool any = false;
  // The loop goes on after a match so that two names for the same board are both marked.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (Same(names_[i], board.port) || Same(names_[i], board.locationPath) || Same(names_[i], board.serial)) {
      matched_[i] = true;
      any = true;
    }
  }
  return any;
}

bool BoardChoice::Chosen(const DevInfo& slot) const {
  if (names_.empty()) return true;
  Known board{sys::WideToAnsi(slot.wcComPort), "", sys::WideToAnsi(slot.wcLocationPath)};
  std::lock_guard<std::mutex> guard(mu_);
  if (const auto it = known_.find(slot.DevPath); it != known_.end()) board.serial = it->second.serial;
  return Matches(board);
}

bool BoardChoice::ChosenByLocationPath(const std::string& locationPath) const {
  if (names_.empty()) return true;
  std::lock_guard<std::mutex> guard(mu_);
  return Matches(Known{"", "", locationPath});
}

std::vector<std::string> BoardChoice::Unmatched() const {
  std::lock_guard<std::mutex> guard(mu_);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (!matched_[i]) out.push_back(names_[i]);
  return out;
}

std::string BoardChoice::UnmatchedText() const {
  // Unmatched locks mu_ itself, so it has to finish before the lock below: std::mutex cannot be
  // taken twice by one thread.
  const std::vector<std::string> unmatched = Unmatched();
  if (unmatched.empty()) return "";
  std::string text;
  for (const std::string& name : unmatched) text += (text.empty() ? "--board " : ", --board ") + name;
  text += unmatched.size() == 1 ? " chooses no board" : " choose no board";
  std::lock_guard<std::mutex> guard(mu_);
  if (known_.empty()) return text + "; no board was listed";
  text += "; the boards listed, by port, serial and location path:";
  std::vector<Known> boards;
  for (const auto& [path, board] : known_) boards.push_back(board);
  std::sort(boards.begin(), boards.end(), [](const Known& a, const Known& b) { return a.port < b.port; });
  for (const Known& board : boards) {
    text += "\n  " + board.port;
    if (!board.serial.empty()) text += "  " + board.serial;
    if (!board.locationPath.empty()) text += "  " + board.locationPath;
  }
  return text;
}

}  // namespace cli
