/*
 * Hashes an image by one of two routes: a plain file goes to HashFile by its path, a compressed
 * one is decoded piece by piece straight into the hash.
 */
#include "records/image_digest.h"

#include <cstdio>

#include "common/utf8_path.h"
#include "imageformat/image_codec.h"

namespace records {
namespace {

bool AddToHash(void* context, const std::uint8_t* data, std::size_t size) {
  static_cast<Sha256*>(context)->Update(data, size);
  return true;
}

}  // namespace

FileDigest HashImage(const std::string& path) {
  std::FILE* f = utf8::OpenPath(path, "rb");
  const imageformat::Codec codec = f != nullptr ? imageformat::DetectCodec(f) : imageformat::Codec::kNone;
  if (codec == imageformat::Codec::kNone) {
    if (f != nullptr) std::fclose(f);
    return HashFile(path);
  }
  FileDigest digest;
  Sha256 hash;
  if (imageformat::Decode(f, codec, AddToHash, &hash, &digest.size, &digest.error)) {
    digest.sha256 = hash.HexDigest();
  } else {
    // A failed decode may have counted some bytes already, so the size is cleared to match the
    // empty hash.
    digest.size = 0;
  }
  std::fclose(f);
  return digest;
}

}  // namespace records
