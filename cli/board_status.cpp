/*
 * Turns a BoardStatus into numbers, words and text: times and rates, one live progress line, the
 * closing table and the exit code. The functions keep no state and leave the record unchanged; the
 * caller passes the present time in, so the same input gives the same text. RenderLiveLine and
 * RenderSummary draw on the small measures, which return a fixed value where a divisor would be
 * zero. The verdict flows one way: ResultText picks the word, Succeeded reads it, and both the
 * table's closing count and ExitCodeFor ask Succeeded, so they agree under strict as well.
 */
#include "cli/board_status.h"

#include <algorithm>
#include <cstdio>

#include "common/json_text.h"

namespace cli {
namespace {

// The result is exactly `width` bytes, which keeps the columns aligned: "waiting" in 4 becomes
// "wai~". Widths 0 and 1 are handled first, because `width - 1` is unsigned and would wrap at 0.
std::string Fit(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text + std::string(width - text.size(), ' ');
  if (width <= 1) return text.substr(0, width);
  return text.substr(0, width - 1) + "~";
}

}  // namespace

// Before the first attempt startS means nothing, so the answer is 0. A final result measures to
// endS, which stops the clock however late the caller asks.
double Seconds(const BoardStatus& b, double nowS) {
  if (b.attempts == 0) return 0;
  const double end = IsFinal(b.result) ? b.endS : nowS;
  return std::max(0.0, end - b.startS);
}

// Only the word changes here; b.result stays Done, so Fraction and Outcome still treat such a
// flash as done.
std::string ResultText(const BoardStatus& b, bool strict) {
  if (b.result == BoardResult::Done && !b.warnings.empty()) return strict ? "failed" : "warn";
  return ResultName(b.result);
}

// What the summary says of an attempt beside its result.
std::string Note(const BoardStatus& b) {
  std::string note;
  if (b.result == BoardResult::Failed) {
    note = b.failingStep;
    if (!b.reason.empty()) note += (note.empty() ? "" : ": ") + b.reason;
  } else if (b.result == BoardResult::Stopped) {
    note = b.reason.empty() ? "stopped" : b.reason;
    if (!b.failingStep.empty()) note += " during " + b.failingStep;
  }
  // Only the first warning is quoted and the count stands for the others, as in "3 warning(s):
  // ...".
  if (!b.warnings.empty()) {
    if (!note.empty()) note += "; ";
    note += std::to_string(b.warnings.size()) + " warning(s): " + b.warnings.front();
  }
  for (std::size_t i = 0; i < b.attemptResults.size(); ++i)
    note += (note.empty() ? "" : "; ") + ("attempt " + std::to_string(i + 1) + " " + b.attemptResults[i]);
  return note;
}

// Megabytes are decimal: 50,000,000 bytes in 2 seconds give 25.
double LinkMBps(const BoardStatus& b) {
  return b.transferSeconds > 0 ? static_cast<double>(b.transferBytes) / 1e6 / b.transferSeconds : 0.0;
}

double OverallMBps(const BoardStatus& b, double nowS) {
  const double s = Seconds(b, nowS);
  return s > 0 ? static_cast<double>(b.bytes) / 1e6 / s : 0.0;
}

// The best source wins: Done is 1 whatever the counters say, then the script's bytes, and only
// without a byte plan the position in the command list.
double Fraction(const BoardStatus& b) {
  if (b.result == BoardResult::Done) return 1;
  if (b.planTotal > 0) return std::min(1.0, static_cast<double>(b.planDone) / static_cast<double>(b.planTotal));
  if (b.commandCount == 0) return 0;
  // The running command counts by its own share: index 2 of 4 commands with 5 of 10 bytes moved
  // gives (2 + 0.5) / 4 = 0.625.
  const double step =
      b.stepTotal > 0 ? std::min(1.0, static_cast<double>(b.stepDone) / static_cast<double>(b.stepTotal)) : 0.0;
  return std::min(1.0, (static_cast<double>(b.commandIndex) + step) / static_cast<double>(b.commandCount));
}

// One estimate for the whole script: its bytes left at the link's rate so far.
// Early waits would make the time so far a poor guide.
double EtaSeconds(const BoardStatus& b) {
  const double mbps = LinkMBps(b);
  // Testing planTotal against planDone also protects the unsigned subtraction below, which would
  // wrap to a huge number. With 30 MB left at 10 MB/s the estimate is 3 seconds.
  if (IsFinal(b.result) || b.planTotal <= b.planDone || mbps <= 0) return -1;
  return static_cast<double>(b.planTotal - b.planDone) / 1e6 / mbps;
}

std::string JsonString(const std::string& s) { return JsonQuote(s); }

std::string JsonOrNull(const std::string& s) { return s.empty() ? "null" : JsonString(s); }

const char* ResultName(BoardResult result) {
  switch (result) {
    case BoardResult::Listed: return "listed";
    case BoardResult::Running: return "running";
    case BoardResult::Waiting: return "waiting";
    case BoardResult::Done: return "done";
    case BoardResult::Failed: return "failed";
    case BoardResult::Stopped: return "stopped";
  }
  return "?";
}

bool IsFinal(BoardResult result) {
  return result == BoardResult::Done || result == BoardResult::Failed || result == BoardResult::Stopped;
}

// Goes by the word and not the enum, so that the strict rule lives in ResultText alone: Done with
// warnings reads "failed" there and fails here.
bool Succeeded(const BoardStatus& b, bool strict) {
  const std::string word = ResultText(b, strict);
  return word == "done" || word == "warn";
}

std::string Outcome(const BoardStatus& b) {
  std::string text = ResultName(b.result);
  if (b.result == BoardResult::Failed) {
    if (!b.failingStep.empty()) text += ": " + b.failingStep;
    if (!b.reason.empty()) text += ": " + b.reason;
  } else if (b.result == BoardResult::Stopped) {
    text += ": " + (b.reason.empty() ? std::string("stopped") : b.reason);
    if (!b.failingStep.empty()) text += " during " + b.failingStep;
  }
  return text;
}

std::string RenderLiveLine(const BoardStatus& b, int width, double nowS) {
  // The narrowest line: port, a few columns of state, the percentage.
  constexpr int kMinStateW = 12;
  // 25 columns is the floor: with each optional column dropped, others() is 13 and the state still
  // gets its 12.
  width = std::max(width, 8 + kMinStateW + 5);
  char pct[16] = "";
  char rate[24] = "";
  char elapsed[24] = "";
  char eta[24] = "";
  const double fraction = Fraction(b);
  // The cast cuts and does not round, so 0.999 shows as 99% and 100% appears only when the
  // fraction reaches 1.
  if (b.result != BoardResult::Listed) std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));
  const double mbps = LinkMBps(b);
  if (mbps > 0) std::snprintf(rate, sizeof rate, "%5.1f MB/s", mbps);
  const double seconds = Seconds(b, nowS);
  if (b.attempts > 0) std::snprintf(elapsed, sizeof elapsed, "%6.1fs", seconds);
  // The cap at 9999 keeps the text within its 9 columns: "ETA ", four digits and "s".
  if (const double left = EtaSeconds(b); left >= 0)
    std::snprintf(eta, sizeof eta, "ETA %4.0fs", std::min(left, 9999.0));
  std::string state;
  if (b.result == BoardResult::Running) {
    char idx[32];
    std::snprintf(idx, sizeof idx, "%zu/%zu ", b.commandIndex + 1, b.commandCount);
    state = idx + b.step;
  } else if (b.result == BoardResult::Waiting) {
    state = "waiting for re-enumeration";
  } else {
    state = IsFinal(b.result) ? Outcome(b) : ResultName(b.result);
  }
  // Columns: port 7, location (wide screens only), state, bar, pct, rate, elapsed, ETA.
  // A narrow terminal loses whole columns, the ETA first, never part of a number.
  const bool wide = width >= 120;
  const int locW = wide ? 24 : 0;
  const int barW = wide ? 24 : 10;
  bool showEta = true, showRate = true, showElapsed = true, showBar = true;
  // The width of all columns but the state, each with its separators. It captures by reference, so
  // every call sees the flags as they are by then. With everything shown it gives 55 on a narrow
  // screen and 94 on a wide one.
  auto others = [&] {
    return 8 + (wide ? locW + 1 : 0) + (showBar ? barW + 3 : 0) + 5 + (showRate ? 11 : 0) + (showElapsed ? 8 : 0) +
           (showEta ? 10 : 0);
  };
  // Columns go in this order until the state has its minimum. At width 60, 55 + 12 is too much, so
  // the ETA goes; 45 + 12 fits, and the state gets the remaining 15.
  for (bool* column : {&showEta, &showRate, &showElapsed, &showBar})
    if (others() + kMinStateW > width) *column = false;
  const int stepW = std::max(kMinStateW, width - others());
  std::string bar(static_cast<std::size_t>(barW), '.');
  // The bar rounds to the nearest cell, unlike the percentage: 0.46 of 10 cells fills 5.
  const int filled = static_cast<int>(fraction * barW + 0.5);
  for (int i = 0; i < filled && i < barW; ++i) bar[static_cast<std::size_t>(i)] = '#';
  std::string line = Fit(b.port, 7) + " ";
  if (wide) line += Fit(b.location, static_cast<std::size_t>(locW)) + " ";
  line += Fit(state, static_cast<std::size_t>(stepW));
  if (showBar) line += " [" + bar + "]";
  line += " " + Fit(pct, 4);
  if (showRate) line += " " + Fit(rate, 10);
  if (showElapsed) line += " " + Fit(elapsed, 7);
  if (showEta) line += " " + Fit(eta, 9);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.substr(0, static_cast<std::size_t>(width));
}

namespace {

constexpr std::size_t kSummaryWidth = 80;

// `text` in lines of at most `width` columns, each after `indent`, broken
// between words (a word longer than a line is cut).
std::string Wrapped(const std::string& text, std::size_t width, const std::string& indent) {
  std::string out, line;
  // `width` must be greater than the indent's length: the subtraction is unsigned, and with a room
  // of 0 the cutting loop below would never shorten its word. The summary passes 80 and 4 spaces,
  // which leaves 76.
  const std::size_t room = width - indent.size();
  auto flush = [&] {
    if (!line.empty()) out += indent + line + "\n";
    line.clear();
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // The pending line goes out first to keep the text in order. What is left of the word then
    // joins the normal flow: 200 bytes become 76, 76 and 48, and the next word may follow the 48.
    while (word.size() > room) {
      flush();
      out += indent + word.substr(0, room) + "\n";
      word.erase(0, room);
    }
    if (!line.empty() && line.size() + 1 + word.size() > room) flush();
    line += (line.empty() ? "" : " ") + word;
  }
  flush();
  return out;
}

}  // namespace

std::string RenderSummary(const std::vector<BoardStatus>& boards, bool strict) {
  std::string out;
  char line[1024];
  // MB/S is the bytes over the attempt's seconds; LINK the rate while transfers ran.
  const char* format = "%-7s %-7s %11s %7s %6s %6s %5s  %s\n";
  std::snprintf(line, sizeof line, format, "PORT", "RESULT", "BYTES", "SECONDS", "MB/S", "LINK", "TRIES",
                "STEP: REASON");
  out += line;
  for (const BoardStatus& b : boards) {
    char bytes[24], secs[24], mbps[24], link[24], tries[16];
    std::snprintf(bytes, sizeof bytes, "%llu", static_cast<unsigned long long>(b.bytes));
    // Passing endS as the present time makes an unfinished flash end there too; if endS still lies
    // before the start, Seconds gives 0.
    std::snprintf(secs, sizeof secs, "%.2f", Seconds(b, b.endS));
    std::snprintf(mbps, sizeof mbps, "%.2f", OverallMBps(b, b.endS));
    std::snprintf(link, sizeof link, "%.2f", LinkMBps(b));
    std::snprintf(tries, sizeof tries, "%d", b.attempts);
    const std::string note = Note(b);
    // The last column is left empty and the note added later as a string, so the fixed line buffer
    // cannot cut a long note.
    std::snprintf(line, sizeof line, format, b.port.empty() ? "-" : b.port.c_str(), ResultText(b, strict).c_str(),
                  bytes, secs, mbps, link, tries, "");
    std::string row = line;
    row.erase(row.find_last_not_of(" \n") + 1);
    // A note too long for the row goes on lines of its own below it, so that
    // an 80-column terminal never wraps it under the other columns.
    if (row.size() + 2 + note.size() <= kSummaryWidth) {
      // With no value wider than its column the row is 55 bytes, so a note of up to 23 stays
      // beside it.
      out += note.empty() ? row + "\n" : row + "  " + note + "\n";
    } else {
      out += row + "\n" + Wrapped(note, kSummaryWidth, "    ");
    }
  }
  int done = 0;
  for (const BoardStatus& b : boards) done += Succeeded(b, strict) ? 1 : 0;
  std::snprintf(line, sizeof line, "%d of %zu flashes done\n", done, boards.size());
  out += line;
  return out;
}

// An empty list gives 0; a caller that counts "no boards" as a failure must check for that itself.
int ExitCodeFor(const std::vector<BoardStatus>& boards, bool strict) {
  for (const BoardStatus& b : boards)
    if (!Succeeded(b, strict)) return 1;
  return 0;
}

}  // namespace cli
