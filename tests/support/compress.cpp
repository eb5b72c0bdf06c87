#include "tests/support/compress.h"

// A Windows build without scripts/windows-deps.sh's libraries has no codecs:
// its tests of compressed images then fail at their first image.
#if __has_include(<zstd.h>) && __has_include(<zlib.h>) && __has_include(<lzma.h>)
#define VX_TEST_CODECS 1
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#endif

#include <stdexcept>

namespace vxtest {

std::vector<std::uint8_t> Compress(const std::string& codec, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
#if !VX_TEST_CODECS
  (void)data;
  throw std::runtime_error("this build has no " + codec);
#else
  if (codec == "zstd") {
    // With the content checksum, as the zstd tool writes by default.
    out.resize(ZSTD_compressBound(data.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
  } else if (codec == "gzip") {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("gzip");
    out.resize(deflateBound(&z, data.size()) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("gzip");
    out.resize(z.total_out);
    deflateEnd(&z);
  } else if (codec == "xz") {
    out.resize(lzma_stream_buffer_bound(data.size()));
    std::size_t pos = 0;
    if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &pos,
                                out.size()) != LZMA_OK)
      throw std::runtime_error("xz");
    out.resize(pos);
  } else {
    throw std::runtime_error("no codec " + codec);
  }
  return out;
#endif
}

const char* CodecSuffix(const std::string& codec) {
  return codec == "zstd" ? ".zst" : codec == "gzip" ? ".gz" : ".xz";
}

}  // namespace vxtest
