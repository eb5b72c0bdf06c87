/*
 * Describes an image for display: its kind, its sizes and, when a limit is given, how many pieces
 * it takes to send. It opens the image through OpenImageSource, so a compressed one is decoded
 * first and measured by its decoded copy. Problems go into the summary's error.
 */
#include "imageformat/image_summary.h"

#include <algorithm>

#include "imageformat/decoded_images.h"
#include "imageformat/sparse_format.h"
#include "imageformat/sparse_split.h"
#include "platform/sys.h"

namespace imageformat {

ImageSummary SummarizeImage(const std::u16string& path, std::optional<std::uint64_t> limit) {
  ImageSummary s;
  ImageSource src = OpenImageSource(path);
  if (src.file == nullptr) {
    s.error = src.error;
    return s;
  }
  std::uint8_t head[kSparseHeaderSize] = {};
  // A file shorter than a sparse header counts as raw.
  const bool sparse = sys::ReadFileAt(src.file, 0, head, sizeof head) == static_cast<std::int64_t>(sizeof head) &&
                      HasSparseMagic(head, sizeof head);
  s.kind = sparse ? "sparse" : "raw";
  if (src.codec != Codec::kNone) s.kind = std::string(CodecName(src.codec)) + " of " + s.kind;
  s.decodedSize = s.expandedSize = s.dataBytes = src.size;
  std::optional<BlockLayout> layout;
  FormatError error;
  if (sparse) {
    layout = ReadSparseLayout(src.file, src.size, &error);
    if (!layout) {
      s.error = sys::WideToAnsi(path) + ": sparse image: " + error.what + " at byte " + std::to_string(error.offset);
    } else {
      s.expandedSize = layout->ExpandedSize();
      s.dataBytes = layout->WrittenBytes();
    }
  }
  if (s.error.empty() && limit) {
    // Limits above 32 bits are lowered to 4294967295, so a 5 GiB image is split even under an 8
    // GiB limit.
    const std::uint64_t cap = std::min<std::uint64_t>(*limit, 0xFFFFFFFFull);
    if (src.size <= cap) {
      s.pieces = 1;
    } else {
      // A raw image is scanned only when it must be split, as the scan reads the file.
      if (!sparse) layout = ScanRawLayout(src.file, src.size);
      const auto pieces = layout ? PlanPieces(*layout, cap, &error) : std::nullopt;
      if (!layout) s.error = sys::WideToAnsi(path) + ": cannot be read";
      else if (!pieces) s.error = error.what;
      else s.pieces = static_cast<std::uint32_t>(pieces->size());
    }
  }
  if (src.owned) std::fclose(src.file);
  return s;
}

}  // namespace imageformat
