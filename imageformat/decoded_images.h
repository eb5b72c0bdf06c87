// Compressed images decoded once per run into a temporary file that every
// board reads at its own offsets: memory stays at the decoder's buffers
// (about 3 MB while decoding, nothing per board), and ten boards at a fast
// link do not need ten decoders.
//
// The copy goes in VELASTRO_TMPDIR when set, else the system's temporary
// folder. Its free space is checked against the size the container records
// before decoding starts; a disk that fills anyway fails the decoding with
// its own reason. The copy is removed when the run ends (ReleaseDecodedImages,
// and the process's exit); where the system allows it the file has no name
// from the start, so not even a killed process leaves one behind.
//
// Thread-safe: the first board that needs an image decodes it, the others
// wait for that copy; a failed decoding is remembered, so every board that
// needs the image fails with the same reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "imageformat/image_codec.h"

namespace imageformat {

struct ImageSource {
  std::FILE* file = nullptr;  // what to read at offsets: the image, or its decoded copy
  bool owned = false;         // true: the caller closes `file`
  std::uint64_t size = 0;     // decoded size
  Codec codec = Codec::kNone;
  std::string error;          // set when file is null
};

// Opens `path` for reading: the file itself when it is not compressed, else
// the run's decoded copy (made now if there is none yet).
ImageSource OpenImageSource(const std::u16string& path);

// Closes and removes every decoded copy. Boards must no longer read them.
void ReleaseDecodedImages();

// The folder decoded copies go to.
std::u16string DecodeFolder();

}  // namespace imageformat
