// A compressed image of any bytes: byte 0 picks the codec (zstd, gzip, xz);
// the decoder must end with the image or with a reason naming a byte of the
// file, never read or write past its buffers, and never report more than it
// handed on.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageformat/image_codec.h"

namespace {

bool Count(void* context, const std::uint8_t*, std::size_t size) {
  *static_cast<std::uint64_t*>(context) += size;
  return *static_cast<std::uint64_t*>(context) < (std::uint64_t{256} << 20);  // a bomb stops here
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace imageformat;
  if (size < 1) return 0;
  static const Codec kCodecs[] = {Codec::kZstd, Codec::kGzip, Codec::kXz};
  const Codec codec = kCodecs[data[0] % 3];
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fflush(file);
  std::uint64_t handed = 0;
  std::uint64_t decoded = 0;
  std::string error;
  const bool ok = Decode(file, codec, Count, &handed, &decoded, &error);
  std::fclose(file);
  if (decoded != handed) std::abort();
  if (!ok && error.empty() && handed < (std::uint64_t{256} << 20)) std::abort();
  return 0;
}
