// The fastboot stage of a simulated board.
//
// One write is one command; it ends at its first zero byte or at the end of the
// write (hosts send both). Every reply is one message that starts with OKAY,
// FAIL, DATA or INFO and carries no zero byte. "download:%08x" is answered with
// DATA and the size the board takes (or FAIL when it is larger than
// max-download-size); exactly that many bytes follow, however many writes
// carry them, and are answered with OKAY. "flash:X" stores the downloaded
// bytes in partition X as they arrived; a sparse image (its magic first) is
// expanded over what X held, and a malformed one is refused with FAIL and the
// reason. Command words are case-sensitive.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/stage.h"

namespace sim {
namespace {

bool StartsWith(const std::string& text, const char* prefix, std::string* rest) {
  const std::size_t n = std::strlen(prefix);
  if (text.compare(0, n, prefix) != 0) return false;
  *rest = text.substr(n);
  return true;
}

bool ParseHex32(const std::string& text, std::uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  *value = v;
  return true;
}

std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The serial number a board shows when none is configured: the instance part
// of its interface path (between the second and third '#').
std::string SerialFromPath(const std::u16string& path) {
  const std::size_t a = path.find(u'#');
  const std::size_t b = a == std::u16string::npos ? a : path.find(u'#', a + 1);
  const std::size_t c = b == std::u16string::npos ? b : path.find(u'#', b + 1);
  if (c == std::u16string::npos) return "0000";
  std::string serial;
  for (std::size_t i = b + 1; i < c; ++i) serial += path[i] < 0x80 ? static_cast<char>(path[i]) : '?';
  return serial;
}

class Fastboot : public StageMachine {
 public:
  Fastboot(const BoardConfig& config, BoardRecord* record)
      : config_(config),
        record_(record),
        partitions_(config.partitions.empty() ? DefaultPartitions() : config.partitions) {}

  Expectation Expecting() const override {
    if (remaining_ != 0) return {Unit::kDownload, received_};
    return {Unit::kFastbootCommand, 0};
  }

  void Receive(const std::uint8_t* data, std::size_t bytes, bool wholeWrite, Effects* fx) override {
    if (remaining_ != 0) return ReceiveData(data, bytes, wholeWrite, fx);
    if (!wholeWrite) return;
    fx->unitEnded = true;
    const auto* text = reinterpret_cast<const char*>(data);
    Command(std::string(text, std::find(text, text + bytes, '\0')), fx);
  }

 private:
  void Command(const std::string& command, Effects* fx) {
    std::string arg;
    if (StartsWith(command, "getvar:", &arg)) return GetVar(arg, fx);
    if (StartsWith(command, "download:", &arg)) return Download(arg, fx);
    if (StartsWith(command, "flash:", &arg)) {
      if (!Known(arg)) return Say("FAIL", "partition does not exist", fx);
      std::string failure;
      if (!record_->FlashDownload(arg, &failure)) return Say("FAIL", failure, fx);
      if (!config_.flashInfo.empty()) Say("INFO", config_.flashInfo, fx);
      return Say("OKAY", "", fx);
    }
    if (StartsWith(command, "erase:", &arg)) {
      if (!Known(arg)) return Say("FAIL", "partition does not exist", fx);
      record_->Erase(arg);
      return Say("OKAY", "", fx);
    }
    if (command == "reboot") return SayAndLeave(config_.fastbootRebootsTo, fx);
    if (command == "reboot-bootloader") return SayAndLeave(Stage::kFastboot, fx);
    Say("FAIL", "unknown command", fx);
  }

  void GetVar(const std::string& name, Effects* fx) {
    std::string arg;
    if (name == "version") return Say("OKAY", config_.version, fx);
    if (name == "serialno")
      return Say("OKAY", config_.serialno.empty() ? SerialFromPath(config_.path) : config_.serialno, fx);
    if (name == "product") return Say("OKAY", config_.product, fx);
    if (name == "max-download-size") return Say("OKAY", "0x" + Hex8(config_.maxDownloadSize), fx);
    if (StartsWith(name, "partition-type:", &arg)) {
      auto it = partitions_.find(arg);
      if (it == partitions_.end()) return Say("FAIL", "partition does not exist", fx);
      return Say("OKAY", it->second, fx);
    }
    // A board without A/B slots or logical partitions says so.
    if (StartsWith(name, "has-slot:", &arg) || StartsWith(name, "is-logical:", &arg) ||
        name == "is-userspace")
      return Say("OKAY", "no", fx);
    Say("FAIL", "unknown variable", fx);
  }

  void Download(const std::string& sizeText, Effects* fx) {
    std::uint32_t size = 0;
    if (!ParseHex32(sizeText, &size)) return Say("FAIL", "invalid size", fx);
    if (size > config_.maxDownloadSize) return Say("FAIL", "data too large", fx);
    Say("DATA", Hex8(size), fx);
    received_ = 0;
    remaining_ = size;
    record_->StartImage(size);
    if (size == 0) FinishData(fx);
  }

  void ReceiveData(const std::uint8_t* data, std::size_t bytes, bool wholeWrite, Effects* fx) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes));
    record_->AddImage(data, take);
    received_ += take;
    remaining_ -= take;
    if (wholeWrite && take < bytes) ++fx->protocolErrors;  // more than announced: thrown away
    if (remaining_ == 0) FinishData(fx);
  }

  void FinishData(Effects* fx) {
    fx->unitEnded = true;
    record_->KeepDownload();
    Say("OKAY", "", fx);
  }

  void SayAndLeave(Stage to, Effects* fx) {
    Say("OKAY", "", fx);
    fx->replies.back().handOver = true;
    fx->replies.back().handOverTo = to;
  }

  bool Known(const std::string& partition) const { return partitions_.count(partition) != 0; }

  static void Say(const char* kind, const std::string& text, Effects* fx) {
    Reply reply;
    reply.bytes.assign(kind, kind + 4);
    reply.bytes.insert(reply.bytes.end(), text.begin(), text.end());
    fx->replies.push_back(std::move(reply));
  }

  const BoardConfig& config_;
  BoardRecord* record_;
  const std::map<std::string, std::string> partitions_;
  std::uint64_t remaining_ = 0;  // download bytes still to come
  std::uint64_t received_ = 0;
};

}  // namespace

std::unique_ptr<StageMachine> MakeFastboot(const BoardConfig& config, BoardRecord* record) {
  return std::make_unique<Fastboot>(config, record);
}

}  // namespace sim
