// The boot loader of a simulated board: 512-byte vendor packets.
//
// Packet layout (little-endian): 0 command, 1 response code, 2-3 reserved,
// 4-7 payload length, 8.. payload; a request's payload holds qwAddress (8),
// qwImageSize (16), bStorageType (24), bPartitionCount (25), bPartition (26).
// Every request is answered with a whole 512-byte response packet, except the
// reboot request (9), after which the loader restarts at once. dnload (1) and
// store (8) are answered twice: once for the packet, and, when the packet was
// taken, once more after exactly qwImageSize raw bytes of image. A store goes
// to the load address only. A write that is not 512 bytes long is not a packet
// and is not answered. The board reads the bytes at their offsets itself rather
// than through the host's packet struct, so a layout slip on either side shows.
#include <algorithm>
#include <cstring>

#include "sim/stage.h"

namespace sim {
namespace {

constexpr std::size_t kPacketBytes = 512;
constexpr std::size_t kPayloadBytes = kPacketBytes - 8;

enum Command : std::uint8_t { kDnload = 1, kGetState = 5, kDevInfo = 7, kStore = 8, kReboot = 9 };
enum Response : std::uint8_t { kOk = 0, kErrFile = 2, kErrAddress = 6, kErrUnknown = 8 };

constexpr std::uint8_t kStateIdle = 2;

class BootLoader : public StageMachine {
 public:
  BootLoader(const BoardConfig& config, BoardRecord* record, ResponseCodes* codes)
      : config_(config), record_(record), codes_(codes) {}

  Expectation Expecting() const override {
    if (remaining_ != 0) return {Unit::kRawImage, received_};
    return {Unit::kPacket, 0};
  }

  void Receive(const std::uint8_t* data, std::size_t bytes, bool wholeWrite, Effects* fx) override {
    if (remaining_ != 0) return ReceiveImage(data, bytes, wholeWrite, fx);
    if (!wholeWrite) return;  // a packet cut short is never looked at
    fx->unitEnded = true;
    if (bytes != kPacketBytes) {
      ++fx->protocolErrors;
      return;
    }
    Packet(data, fx);
  }

 private:
  void Packet(const std::uint8_t* p, Effects* fx) {
    const std::uint8_t command = p[0];
    switch (command) {
      case kGetState:
        return Answer(command, codes_->For(command, false), &kStateIdle, 1, true, fx);
      case kDevInfo: {
        const std::size_t n = std::min(config_.devInfoPayload.size(), kPayloadBytes);
        return Answer(command, codes_->For(command, false),
                      reinterpret_cast<const std::uint8_t*>(config_.devInfoPayload.data()), n, true, fx);
      }
      case kReboot:
        fx->leave = true;
        fx->leaveTo = config_.loaderRebootsTo;
        return;
      case kDnload:
      case kStore: {
        const std::uint64_t address = Le64(p + 8);
        const std::uint64_t size = Le64(p + 16);
        std::uint8_t code = codes_->For(command, false);
        if (code == kOk && command == kStore && address != kLoadAddress) code = kErrAddress;
        Answer(command, code, nullptr, 0, false, fx);
        if (code != kOk) return;
        command_ = command;
        name_ = command == kStore ? StoreImageName(address) : DnloadImageName(p[24], p[25], p[26], address);
        received_ = 0;
        sum_ = 0;
        overrun_ = false;
        remaining_ = size;
        record_->StartImage(size);
        if (size == 0) FinishImage(fx);
        return;
      }
      default:
        return Answer(command, kErrUnknown, nullptr, 0, false, fx);
    }
  }

  void ReceiveImage(const std::uint8_t* data, std::size_t bytes, bool wholeWrite, Effects* fx) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes));
    record_->AddImage(data, take);
    sum_ = AddSum16(sum_, data, take);
    received_ += take;
    remaining_ -= take;
    if (wholeWrite && take < bytes) {
      overrun_ = true;  // more than was announced: the rest is thrown away
      ++fx->protocolErrors;
    }
    if (remaining_ == 0) FinishImage(fx);
  }

  void FinishImage(Effects* fx) {
    fx->unitEnded = true;
    const std::uint8_t code = overrun_ ? std::uint8_t{kErrFile} : codes_->For(command_, true);
    if (code == kOk) {
      record_->StoreImage(name_);
    } else {
      record_->DropImage();
    }
    const std::uint8_t sum[2] = {static_cast<std::uint8_t>(sum_), static_cast<std::uint8_t>(sum_ >> 8)};
    Answer(command_, code, sum, sizeof sum, true, fx);
  }

  // Queues a response packet. `last`: no further reply belongs to this
  // command, so a hand-over command hands over once it has been read.
  void Answer(std::uint8_t command, std::uint8_t code, const std::uint8_t* payload, std::size_t length,
              bool last, Effects* fx) {
    Reply reply;
    reply.bytes.assign(kPacketBytes, 0);
    reply.bytes[0] = command;
    reply.bytes[1] = code;
    const auto n = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) reply.bytes[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    if (length != 0) std::memcpy(reply.bytes.data() + 8, payload, length);
    if (last && code == kOk && command == config_.handOverCommand) {
      reply.handOver = true;
      reply.handOverTo = config_.loaderHandsOverTo;
    }
    fx->replies.push_back(std::move(reply));
  }

  const BoardConfig& config_;
  BoardRecord* record_;
  ResponseCodes* codes_;
  std::uint8_t command_ = 0;
  std::string name_;
  std::uint64_t remaining_ = 0;  // raw image bytes still to come
  std::uint64_t received_ = 0;
  std::uint16_t sum_ = 0;
  bool overrun_ = false;
};

}  // namespace

std::unique_ptr<StageMachine> MakeBootLoader(const BoardConfig& config, BoardRecord* record,
                                             ResponseCodes* codes) {
  return std::make_unique<BootLoader>(config, record, codes);
}

}  // namespace sim
