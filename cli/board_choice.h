// --board NAME: the boards a run is to flash, named by port ("COM11", "1-2.3"),
// location path or serial. A serial is the bus's word, read when a board is
// listed, so a board is chosen by it only once it is learned; the launch asks
// under the table's lock, where no board may be opened.
//
// A name that chooses no board is a mistake the run must not hide: the run
// says which names the bench has instead.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/dev_info.h"

namespace cli {

class BoardChoice {
 public:
  explicit BoardChoice(std::vector<std::string> names);

  bool All() const { return names_.empty(); }
  // What a listing learned of a board: its serial (empty when it names none).
  void Learn(const DevInfo& slot, const std::string& serial);
  // Whether the listed board is chosen. Any thread, also under the table's lock.
  bool Chosen(const DevInfo& slot) const;
  // An unlisted board has no port, and no serial can be read: only its location path.
  bool ChosenByLocationPath(const std::string& locationPath) const;
  // The names that have chosen no board so far.
  std::vector<std::string> Unmatched() const;
  // Lines that name the unmatched names and every board learned, by the names
  // that choose it ("--board COM99 chooses no board; ..."); empty when each name chose one.
  std::string UnmatchedText() const;

 private:
  struct Known {
    std::string port, serial, locationPath;
  };
  bool Matches(const Known& board) const;  // under mu_; marks the names that match

  std::vector<std::string> names_;
  mutable std::mutex mu_;
  mutable std::vector<bool> matched_;    // per name
  std::map<std::u16string, Known> known_;  // by interface path, as last listed
};

}  // namespace cli
