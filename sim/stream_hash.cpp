// A running hash of a byte stream. Four independent lanes take the 8-byte words
// of each 32-byte block, so the multiplications overlap and the hash keeps up
// with memory; a block cut by a piece boundary waits in the tail, which makes
// the value independent of how the stream was cut.
#include <algorithm>
#include <cstring>

#include "sim/sim_board.h"

namespace sim {
namespace {

constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;

inline std::uint64_t Rotl(std::uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

// Little-endian on every host; spelled out so that compilers make it one load.
inline std::uint64_t Load64(const unsigned char* p) {
  return static_cast<std::uint64_t>(p[0]) | static_cast<std::uint64_t>(p[1]) << 8 |
         static_cast<std::uint64_t>(p[2]) << 16 | static_cast<std::uint64_t>(p[3]) << 24 |
         static_cast<std::uint64_t>(p[4]) << 32 | static_cast<std::uint64_t>(p[5]) << 40 |
         static_cast<std::uint64_t>(p[6]) << 48 | static_cast<std::uint64_t>(p[7]) << 56;
}

inline std::uint64_t Mix(std::uint64_t state, std::uint64_t word) {
  return Rotl((state ^ word) * kPrime, 27);
}

}  // namespace

void StreamHash::Block(const unsigned char* block) {
  lanes_[0] = Mix(lanes_[0], Load64(block));
  lanes_[1] = Mix(lanes_[1], Load64(block + 8));
  lanes_[2] = Mix(lanes_[2], Load64(block + 16));
  lanes_[3] = Mix(lanes_[3], Load64(block + 24));
}

void StreamHash::Add(const void* data, std::size_t bytes) {
  // An empty piece may come with no buffer at all (an empty partition).
  if (bytes == 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  size_ += bytes;
  if (tailBytes_ != 0) {
    const std::size_t take = std::min<std::size_t>(bytes, sizeof tail_ - tailBytes_);
    std::memcpy(tail_ + tailBytes_, p, take);
    tailBytes_ += static_cast<unsigned>(take);
    p += take;
    bytes -= take;
    if (tailBytes_ < sizeof tail_) return;
    Block(tail_);
    tailBytes_ = 0;
  }
  // The lanes stay in registers across the blocks of one piece.
  std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  for (; bytes >= sizeof tail_; p += sizeof tail_, bytes -= sizeof tail_) {
    a = Mix(a, Load64(p));
    b = Mix(b, Load64(p + 8));
    c = Mix(c, Load64(p + 16));
    d = Mix(d, Load64(p + 24));
  }
  lanes_[0] = a;
  lanes_[1] = b;
  lanes_[2] = c;
  lanes_[3] = d;
  std::memcpy(tail_, p, bytes);
  tailBytes_ = static_cast<unsigned>(bytes);
}

std::uint64_t StreamHash::Value() const {
  std::uint64_t h = size_ * kPrime;
  for (std::uint64_t lane : lanes_) h = Mix(h, lane);
  unsigned char last[32] = {};
  std::memcpy(last, tail_, tailBytes_);
  for (unsigned i = 0; i < tailBytes_; i += 8) h = Mix(h, Load64(last + i));
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

std::uint64_t StreamHash::Of(const void* data, std::size_t bytes) {
  StreamHash hash;
  hash.Add(data, bytes);
  return hash.Value();
}

}  // namespace sim
