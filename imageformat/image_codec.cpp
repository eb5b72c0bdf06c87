/*
 * Recognises compressed images by their first bytes and decodes zstd, gzip and xz as a stream.
 * Decode picks one of three loops that share a shape: Input refills a 1 MiB buffer from the file,
 * the library fills a 1 MiB output buffer, and each filled part goes to the sink before the buffer
 * is reused. A loop succeeds only if the file ends where a frame, member or stream ends. Built
 * without VX_IMAGE_CODECS, detection still works but decoding is refused.
 */
#include "imageformat/image_codec.h"

#if VX_IMAGE_CODECS
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#endif

#include <cstring>
#include <memory>
#include <vector>

#include "platform/sys.h"

namespace imageformat {
namespace {

#if VX_IMAGE_CODECS
constexpr std::size_t kInBuffer = 1 << 20;
constexpr std::size_t kOutBuffer = 1 << 20;

std::string At(const char* what, Codec codec, std::uint64_t offset) {
  return std::string(what) + " " + CodecName(codec) + " data at byte " + std::to_string(offset);
}

// The compressed file read in turns into one input buffer.
class Input {
 public:
  explicit Input(std::FILE* file) : file_(file), buffer_(kInBuffer) {}
  // Refills when empty; false at the end of the file (or a read error, *failed).
  bool Fill() {
    // Nothing is read until every byte is consumed, so pointers from Data() stay valid until the
    // Fill after that.
    if (pos_ < size_) return true;
    const std::int64_t n = sys::ReadFileAt(file_, offset_, buffer_.data(), buffer_.size());
    if (n < 0) failed_ = true;
    if (n <= 0) return false;
    // base_ is the file position of the buffer's first byte, offset_ that of the next read. After
    // a full first read they are 0 and 1048576; with 100 bytes consumed, Offset() gives 100. At
    // the end of the file base_ and pos_ stay as they are, so Offset() then gives the file's
    // length.
    base_ = offset_;
    offset_ += static_cast<std::uint64_t>(n);
    pos_ = 0;
    size_ = static_cast<std::size_t>(n);
    return true;
  }
  const std::uint8_t* Data() const { return buffer_.data() + pos_; }
  std::size_t Left() const { return size_ - pos_; }
  void Consume(std::size_t n) { pos_ += n; }
  std::uint64_t Offset() const { return base_ + pos_; }  // of the next unread byte
  bool Failed() const { return failed_; }

 private:
  std::FILE* file_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t offset_ = 0;
  std::uint64_t base_ = 0;
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  bool failed_ = false;
};

bool ReadError(std::string* error) {
  *error = "the file cannot be read";
  return false;
}

bool DecodeZstd(std::FILE* file, DecodeSink sink, void* context, std::uint64_t* decoded, std::string* error) {
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!stream) return ReadError(error);
  ZSTD_initDStream(stream.get());
  Input in(file);
  std::vector<std::uint8_t> out(kOutBuffer);
  std::size_t pending = 0;  // 0 between frames
  bool any = false;
  while (in.Fill()) {
    ZSTD_inBuffer ib{in.Data(), in.Left(), 0};
    while (ib.pos < ib.size) {
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      // Returns 0 once a frame is fully decoded and flushed, otherwise a hint above 0. The last
      // value therefore tells whether the file stopped inside a frame.
      pending = ZSTD_decompressStream(stream.get(), &ob, &ib);
      if (ZSTD_isError(pending)) {
        *error = At("corrupt", Codec::kZstd, in.Offset() + ib.pos);
        return false;
      }
      any = true;
      // A refusal by the sink leaves *error untouched so that the caller can give its own reason;
      // *decoded counts only bytes the sink took.
      if (ob.pos > 0 && !sink(context, out.data(), ob.pos)) return false;
      *decoded += ob.pos;
    }
    in.Consume(ib.pos);
  }
  if (in.Failed()) return ReadError(error);
  // Flush what the decoder still holds.
  for (;;) {
    ZSTD_inBuffer ib{nullptr, 0, 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    if (pending == 0) break;
    pending = ZSTD_decompressStream(stream.get(), &ob, &ib);
    if (ZSTD_isError(pending)) {
      *error = At("corrupt", Codec::kZstd, in.Offset());
      return false;
    }
    if (ob.pos > 0 && !sink(context, out.data(), ob.pos)) return false;
    *decoded += ob.pos;
    // No output without new input means the decoder is waiting for bytes the file does not have,
    // so the loop must stop; pending stays above 0 and the file is reported as truncated.
    if (ob.pos == 0) break;
  }
  if (!any || pending != 0) {
    *error = At("truncated", Codec::kZstd, in.Offset());
    return false;
  }
  return true;
}

bool DecodeGzip(std::FILE* file, DecodeSink sink, void* context, std::uint64_t* decoded, std::string* error) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper and check its trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return ReadError(error);
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  Input in(file);
  std::vector<std::uint8_t> out(kOutBuffer);
  bool ended = false;
  bool full = false;  // the last call filled the output: it may hold more
  for (;;) {
    // While the last call filled the output, inflate runs again without new input, because it may
    // still hold decoded bytes. If it held none, that call returns Z_BUF_ERROR with avail_in at 0,
    // which is accepted below as harmless.
    if (z.avail_in == 0 && !full) {
      in.Consume(in.Left());
      if (!in.Fill()) break;
      z.next_in = const_cast<Bytef*>(in.Data());
      z.avail_in = static_cast<uInt>(in.Left());
    }
    // Another member after the end of one (concatenated gzip files).
    if (ended && z.avail_in > 0) {
      // Waiting for more input before the reset lets a file that ends right after a member leave
      // the loop with ended still true.
      inflateReset(&z);
      ended = false;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const uInt before = z.avail_in;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = out.size() - z.avail_out;
    full = z.avail_out == 0;
    in.Consume(before - z.avail_in);
    if (produced > 0 && !sink(context, out.data(), produced)) return false;
    *decoded += produced;
    if (rc == Z_STREAM_END) {
      ended = true;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
      *error = At("corrupt", Codec::kGzip, in.Offset());
      return false;
    }
  }
  if (in.Failed()) return ReadError(error);
  if (!ended) {
    *error = At("truncated", Codec::kGzip, in.Offset());
    return false;
  }
  return true;
}

bool DecodeXz(std::FILE* file, DecodeSink sink, void* context, std::uint64_t* decoded, std::string* error) {
  lzma_stream z = LZMA_STREAM_INIT;
  // UINT64_MAX sets no memory limit. With LZMA_CONCATENATED the decoder reports the end only after
  // LZMA_FINISH, hence the atEnd flag.
  if (lzma_stream_decoder(&z, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return ReadError(error);
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&z, lzma_end);
  Input in(file);
  std::vector<std::uint8_t> out(kOutBuffer);
  bool atEnd = false;
  for (;;) {
    if (z.avail_in == 0 && !atEnd) {
      in.Consume(in.Left());
      if (in.Fill()) {
        z.next_in = in.Data();
        z.avail_in = in.Left();
      } else {
        if (in.Failed()) return ReadError(error);
        atEnd = true;
      }
    }
    z.next_out = out.data();
    z.avail_out = out.size();
    const std::size_t before = z.avail_in;
    const lzma_ret rc = lzma_code(&z, atEnd ? LZMA_FINISH : LZMA_RUN);
    const std::size_t produced = out.size() - z.avail_out;
    in.Consume(before - z.avail_in);
    if (produced > 0 && !sink(context, out.data(), produced)) return false;
    *decoded += produced;
    if (rc == LZMA_STREAM_END) return true;
    // liblzma returns LZMA_BUF_ERROR when repeated calls make no progress, so a file cut short
    // ends the loop here.
    if (rc != LZMA_OK) {
      *error = At(rc == LZMA_BUF_ERROR && atEnd ? "truncated" : "corrupt", Codec::kXz, in.Offset());
      return false;
    }
  }
}

#endif  // VX_IMAGE_CODECS

}  // namespace

Codec DetectCodec(const std::uint8_t* h, std::size_t n) {
  if (n >= 4 && h[0] == 0x28 && h[1] == 0xB5 && h[2] == 0x2F && h[3] == 0xFD) return Codec::kZstd;
  if (n >= 2 && h[0] == 0x1F && h[1] == 0x8B) return Codec::kGzip;
  // The literal is split because "7" is a hex digit and would otherwise be taken into the \xFD
  // escape.
  if (n >= 6 && std::memcmp(h, "\xFD" "7zXZ\0", 6) == 0) return Codec::kXz;
  if (n >= 4 && h[0] == 0x04 && h[1] == 0x22 && h[2] == 0x4D && h[3] == 0x18) return Codec::kLz4;
  if (n >= 4 && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9') return Codec::kBzip2;
  return Codec::kNone;
}

Codec DetectCodec(std::FILE* file) {
  // Eight bytes cover the longest magic tested, which is six; a shorter file is matched on the
  // bytes it has.
  std::uint8_t head[8] = {};
  const std::int64_t n = sys::ReadFileAt(file, 0, head, sizeof head);
  return n <= 0 ? Codec::kNone : DetectCodec(head, static_cast<std::size_t>(n));
}

const char* CodecName(Codec codec) {
  switch (codec) {
    case Codec::kZstd: return "zstd";
    case Codec::kGzip: return "gzip";
    case Codec::kXz: return "xz";
    case Codec::kLz4: return "lz4";
    case Codec::kBzip2: return "bzip2";
    case Codec::kNone: break;
  }
  return "raw";
}

bool CanDecode(Codec codec) {
#if VX_IMAGE_CODECS
  return codec == Codec::kZstd || codec == Codec::kGzip || codec == Codec::kXz;
#else
  (void)codec;
  return false;
#endif
}

std::optional<std::uint64_t> RecordedSize(std::FILE* file, Codec codec) {
#if VX_IMAGE_CODECS
  // Gzip and xz images get no estimate here, so their decoding starts without a space check.
  if (codec != Codec::kZstd) return std::nullopt;
  const std::int64_t size = sys::FileSize(file);
  std::uint8_t head[18] = {};  // the longest frame header
  const std::int64_t n = sys::ReadFileAt(file, 0, head, sizeof head);
  if (size <= 0 || n <= 0) return std::nullopt;
  const unsigned long long content = ZSTD_getFrameContentSize(head, static_cast<std::size_t>(n));
  if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  return static_cast<std::uint64_t>(content);
#else
  (void)file;
  (void)codec;
  return std::nullopt;
#endif
}

bool Decode(std::FILE* file, Codec codec, DecodeSink sink, void* context, std::uint64_t* decoded,
            std::string* error) {
  *decoded = 0;
#if VX_IMAGE_CODECS
  switch (codec) {
    case Codec::kZstd: return DecodeZstd(file, sink, context, decoded, error);
    case Codec::kGzip: return DecodeGzip(file, sink, context, decoded, error);
    case Codec::kXz: return DecodeXz(file, sink, context, decoded, error);
    default: break;
  }
#else
  (void)file;
  (void)sink;
  (void)context;
#endif
  *error = std::string(CodecName(codec)) + " images cannot be read; decompress it first";
  return false;
}

}  // namespace imageformat
