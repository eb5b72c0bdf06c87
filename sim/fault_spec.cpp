// The command line's fault texts: KIND[=VALUE][@STEP].
#include <cstdlib>

#include "sim/sim_board.h"

namespace sim {
namespace {

// Takes the whole text or nothing: base 0 lets "16", "0x10" and "020" all give 16, and a trailing
// character such as the "k" in "4k" fails. *value is written only on success.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // strtoull would wrap "-1" to the largest 64-bit value, which passes unplug's limit, so the sign
  // is refused here.
  if (end == nullptr || *end != '\0' || text[0] == '-' || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

// Cuts STEP off the end first, then splits the rest into KIND and VALUE, and lets each kind decide
// whether a value is required, optional or refused.
bool ParseFault(const std::string& text, Fault* fault, std::string* error) {
  std::string spec = text;
  std::string step;
  if (const std::size_t at = spec.rfind('@'); at != std::string::npos) {
    step = spec.substr(at + 1);
    spec.resize(at);
  }
  std::string kind = spec;
  std::string value;
  // The first '=' splits, so a VALUE may itself contain '='.
  const std::size_t eq = spec.find('=');
  if (eq != std::string::npos) {
    kind = spec.substr(0, eq);
    value = spec.substr(eq + 1);
  }
  // Returns false so that a caller can report and leave in one statement; error may be null.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "bad fault \"" + text + "\": " + why;
    return false;
  };

  // Filled in locally and copied out at the end, so a bad text leaves *fault as it was.
  Fault f;
  std::uint64_t number = 0;
  if (!step.empty()) {
    // "@3" becomes occurrence 2. The upper limit keeps the result below kCumulative, which would
    // otherwise change what an unplug counts.
    if (!ParseNumber(step, 0xFFFFFFFEull, &number) || number == 0) return fail("STEP counts from 1");
    f.occurrence = static_cast<std::uint32_t>(number - 1);
  }
  const bool hasValue = eq != std::string::npos;
  // A missing value yields the fallback and passes only when optional; "short=" has a value, an
  // empty one, and fails in ParseNumber.
  auto needNumber = [&](std::uint64_t max, std::uint64_t fallback, bool required, std::uint64_t* out) {
    if (!hasValue) {
      *out = fallback;
      return !required;
    }
    return ParseNumber(value, max, out);
  };

  if (kind == "unplug") {
    f.kind = FaultKind::kUnplug;
    if (!needNumber(~0ull, 0, true, &f.atByte)) return fail("unplug needs a byte count");
    // "unplug=1000" fires after 1000 bytes over all units together, "unplug=1000@2" at byte 1000
    // of the second unit.
    if (step.empty()) f.occurrence = Fault::kCumulative;
  } else if (kind == "stall" || kind == "zero") {
    f.kind = kind == "stall" ? FaultKind::kStall : FaultKind::kZeroBytes;
    if (hasValue) return fail(kind + " takes no value");
  } else if (kind == "short" || kind == "garbage") {
    f.kind = kind == "short" ? FaultKind::kShortReply : FaultKind::kGarbageReply;
    if (!needNumber(1024, kind == "short" ? 3 : 64, false, &number)) return fail("bad byte count");
    f.value = static_cast<std::uint32_t>(number);
    f.unit = Unit::kReply;
  } else if (kind == "empty") {
    f.kind = FaultKind::kEmptyReply;
    f.unit = Unit::kReply;
    if (hasValue) return fail("empty takes no value");
  } else if (kind == "resp") {
    f.kind = FaultKind::kResponseCode;
    // 0 is refused because it is the default response code.
    if (!needNumber(255, 0, true, &number) || number == 0) return fail("resp needs a code from 1 to 255");
    f.value = static_cast<std::uint32_t>(number);
  } else if (kind == "noreturn") {
    f.kind = FaultKind::kNeverReturn;
    if (hasValue) return fail("noreturn takes no value");
  } else if (kind == "late" || kind == "slowopen" || kind == "latenotice") {
    f.kind = kind == "late" ? FaultKind::kLateReturn : kind == "slowopen" ? FaultKind::kSlowOpen : FaultKind::kLateNotice;
    if (!needNumber(0xFFFFFFFFull, 0, true, &number)) return fail(kind + " needs a time in milliseconds");
    f.value = static_cast<std::uint32_t>(number);
  } else if (kind == "otherpath") {
    f.kind = FaultKind::kOtherPath;
    // Without a value this stays empty, which selects the board's own path with "_1" added.
    f.otherPath.assign(value.begin(), value.end());
  } else {
    return fail("unknown kind \"" + kind + "\"");
  }
  *fault = f;
  return true;
}

}  // namespace sim
