#include "cli/board_status.h"

#include <algorithm>
#include <cstdio>

namespace cli {
namespace {

std::string Fit(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text + std::string(width - text.size(), ' ');
  if (width <= 1) return text.substr(0, width);
  return text.substr(0, width - 1) + "~";
}

double Seconds(const BoardStatus& b, double nowS) {
  const double end = IsFinal(b.result) ? b.endS : nowS;
  return std::max(0.0, end - b.startS);
}

double MBps(const BoardStatus& b) {
  return b.transferSeconds > 0 ? static_cast<double>(b.transferBytes) / 1e6 / b.transferSeconds : 0.0;
}

std::string JsonEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

bool Succeeded(const BoardStatus& b, bool strict) {
  return b.result == BoardResult::Done && (!strict || b.warnings.empty());
}

}  // namespace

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

std::string RenderLiveLine(const BoardStatus& b, int width, double nowS) {
  width = std::max(width, 40);
  char pct[16] = "";
  char rate[24] = "";
  char eta[24] = "";
  // The bar and the figure show the whole script: the commands done and the
  // current transfer's share of the next one.
  double fraction = 0;
  if (b.result == BoardResult::Done) {
    fraction = 1;
  } else if (b.commandCount > 0) {
    const double step =
        b.stepTotal > 0 ? std::min(1.0, static_cast<double>(b.stepDone) / static_cast<double>(b.stepTotal)) : 0.0;
    fraction = std::min(1.0, (static_cast<double>(b.commandIndex) + step) / static_cast<double>(b.commandCount));
  }
  if (b.result != BoardResult::Listed) std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));
  const double mbps = MBps(b);
  if (mbps > 0) std::snprintf(rate, sizeof rate, "%6.1f MB/s", mbps);
  if (mbps > 0 && b.stepTotal > b.stepDone && b.result == BoardResult::Running) {
    const double left = static_cast<double>(b.stepTotal - b.stepDone) / 1e6 / mbps;
    std::snprintf(eta, sizeof eta, "ETA %4.0fs", left);
  } else {
    std::snprintf(eta, sizeof eta, "%8.1fs", Seconds(b, nowS));
  }
  std::string state;
  if (IsFinal(b.result) || b.result == BoardResult::Listed || b.result == BoardResult::Waiting) {
    state = ResultName(b.result);
    if (b.result == BoardResult::Failed && !b.failingStep.empty()) state += ": " + b.failingStep;
  } else {
    char idx[32];
    std::snprintf(idx, sizeof idx, "%zu/%zu ", b.commandIndex + 1, b.commandCount);
    state = idx + b.step;
  }
  // Columns: port 7, location (wide screens only), step, bar, pct, rate, eta.
  const bool wide = width >= 120;
  const int locW = wide ? 24 : 0;
  const int barW = wide ? 24 : 12;
  const int fixed = 7 + 1 + (wide ? locW + 1 : 0) + 1 + barW + 1 + 1 + 4 + 1 + 11 + 1 + 9;
  const int stepW = std::max(8, width - fixed - 1);
  std::string bar(static_cast<std::size_t>(barW), '.');
  const int filled = static_cast<int>(fraction * barW + 0.5);
  for (int i = 0; i < filled && i < barW; ++i) bar[static_cast<std::size_t>(i)] = '#';
  std::string line = Fit(b.port, 7) + " ";
  if (wide) line += Fit(b.location, static_cast<std::size_t>(locW)) + " ";
  line += Fit(state, static_cast<std::size_t>(stepW)) + " [" + bar + "] " + Fit(pct, 4) + " " + Fit(rate, 11) +
          " " + Fit(eta, 9);
  return line.substr(0, static_cast<std::size_t>(width));
}

std::string RenderSummary(const std::vector<BoardStatus>& boards, bool strict) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-8s %-8s %12s %9s %8s %8s  %s\n", "PORT", "RESULT", "BYTES", "SECONDS", "MB/S",
                "ATTEMPTS", "FAILING STEP / WARNINGS");
  out += line;
  for (const BoardStatus& b : boards) {
    std::string result = ResultName(b.result);
    if (b.result == BoardResult::Done && !b.warnings.empty()) result = strict ? "failed" : "warn";
    std::string note = b.failingStep;
    if (!b.warnings.empty()) {
      if (!note.empty()) note += "; ";
      note += std::to_string(b.warnings.size()) + " warning(s): " + b.warnings.front();
    }
    std::snprintf(line, sizeof line, "%-8s %-8s %12llu %9.2f %8.2f %8d  %s\n", b.port.c_str(), result.c_str(),
                  static_cast<unsigned long long>(b.bytes), Seconds(b, b.endS), MBps(b), b.attempts,
                  note.c_str());
    out += line;
  }
  int done = 0;
  for (const BoardStatus& b : boards) done += Succeeded(b, strict) ? 1 : 0;
  std::snprintf(line, sizeof line, "%d of %zu boards done\n", done, boards.size());
  out += line;
  return out;
}

std::string RenderJson(const std::vector<BoardStatus>& boards, int exitCode, bool strict) {
  std::string out = "{\n  \"exit_code\": " + std::to_string(exitCode) + ",\n  \"strict\": " +
                    (strict ? "true" : "false") + ",\n  \"boards\": [";
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const BoardStatus& b = boards[i];
    char nums[256];
    std::snprintf(nums, sizeof nums, "\"bytes\": %llu, \"seconds\": %.3f, \"mbps\": %.3f, \"attempts\": %d",
                  static_cast<unsigned long long>(b.bytes), std::max(0.0, b.endS - b.startS), MBps(b), b.attempts);
    out += i ? ",\n    {" : "\n    {";
    out += "\"port\": \"" + JsonEscape(b.port) + "\", \"location\": \"" + JsonEscape(b.location) +
           "\", \"path\": \"" + JsonEscape(b.path) + "\", \"result\": \"" + ResultName(b.result) + "\", " + nums +
           ", \"failing_step\": ";
    out += b.failingStep.empty() ? "null" : "\"" + JsonEscape(b.failingStep) + "\"";
    out += ", \"warnings\": [";
    for (std::size_t w = 0; w < b.warnings.size(); ++w)
      out += (w ? ", \"" : "\"") + JsonEscape(b.warnings[w]) + "\"";
    out += "]}";
  }
  out += boards.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

int ExitCodeFor(const std::vector<BoardStatus>& boards, bool strict) {
  for (const BoardStatus& b : boards)
    if (!Succeeded(b, strict)) return 1;
  return 0;
}

}  // namespace cli
