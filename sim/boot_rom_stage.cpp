// The boot ROM of a simulated board.
//
// The ROM takes one framed image, however the host cuts it into writes:
// bytes 0-3 the load address, 4-7 the frame's total length (image + 10),
// the image, and the 16-bit sum of the image bytes, little-endian. It checks
// the load address and that the length is plausible as soon as the header is
// in, and the sum once the last byte is. A frame it does not like is dropped
// silently, as mask ROMs do: no reply, no hand-over, the ROM waits for a new
// frame. A frame that carries more bytes in its last write than its length
// field says is a bad frame too. A good frame is loaded and started: the board
// leaves the bus and comes back as the loaded stage.
#include "sim/stage.h"

#include <algorithm>

namespace sim {

std::uint16_t AddSum16(std::uint16_t sum, const std::uint8_t* data, std::size_t bytes) {
  // Wide lanes so the compiler vectorises it; folded to 16 bits at the end.
  std::uint32_t total = sum;
  std::size_t i = 0;
  while (i < bytes) {
    const std::size_t block = std::min<std::size_t>(bytes - i, 1u << 16);  // no 32-bit overflow
    std::uint32_t part = 0;
    for (std::size_t k = 0; k < block; ++k) part += data[i + k];
    total += part;
    i += block;
  }
  return static_cast<std::uint16_t>(total);
}

namespace {

class BootRom : public StageMachine {
 public:
  BootRom(const BoardConfig& config, BoardRecord* record) : config_(config), record_(record) {}

  Expectation Expecting() const override { return {Unit::kFramedImage, received_}; }

  void Receive(const std::uint8_t* data, std::size_t bytes, bool wholeWrite, Effects* fx) override {
    std::size_t i = 0;
    while (i < bytes && received_ < 8) {
      header_[received_++] = data[i++];
      if (received_ == 8 && !HeaderIsGood()) return Refuse(fx);
    }
    if (received_ >= 8) {
      const std::uint64_t imageEnd = total_ - 2;
      if (received_ < imageEnd && i < bytes) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(imageEnd - received_, bytes - i));
        record_->AddImage(data + i, take);
        sum_ = AddSum16(sum_, data + i, take);
        received_ += take;
        i += take;
      }
      while (received_ >= imageEnd && received_ < total_ && i < bytes) {
        trailer_[received_ - imageEnd] = data[i++];
        ++received_;
      }
    }
    if (!wholeWrite || received_ < 8 || received_ < total_) return;  // the frame goes on
    const std::uint16_t expected = static_cast<std::uint16_t>(trailer_[0] | trailer_[1] << 8);
    if (i != bytes || expected != sum_) return Refuse(fx);
    record_->StoreImage(RomImageName(loadAddress_));
    fx->unitEnded = true;
    fx->leave = true;
    fx->leaveTo = config_.romHandsOverTo;
    Restart();
  }

 private:
  bool HeaderIsGood() {
    loadAddress_ = Le32(header_);
    total_ = Le32(header_ + 4);
    if (loadAddress_ != kLoadAddress || total_ < 10 || total_ > config_.maxFrameBytes) return false;
    record_->StartImage(total_ - 10);
    return true;
  }

  void Refuse(Effects* fx) {
    record_->DropImage();
    ++fx->framesRefused;
    fx->unitEnded = true;
    Restart();
  }

  void Restart() {
    received_ = 0;
    total_ = 0;
    sum_ = 0;
  }

  const BoardConfig& config_;
  BoardRecord* record_;
  std::uint8_t header_[8] = {};
  std::uint8_t trailer_[2] = {};
  std::uint64_t received_ = 0;  // stream bytes of the frame so far
  std::uint64_t total_ = 0;
  std::uint32_t loadAddress_ = 0;
  std::uint16_t sum_ = 0;
};

}  // namespace

std::unique_ptr<StageMachine> MakeBootRom(const BoardConfig& config, BoardRecord* record) {
  return std::make_unique<BootRom>(config, record);
}

}  // namespace sim
