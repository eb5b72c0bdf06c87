// The hash a record keeps of an image: of the bytes a board is sent, so a
// compressed image is hashed as it decodes (streamed, memory bounded) and
// its record matches the hash of the file it was made from.
#pragma once

#include <string>

#include "records/sha256.h"

namespace records {

// size is the decoded length; a damaged or unreadable file has an empty
// sha256 and the reason in error.
FileDigest HashImage(const std::string& path);

}  // namespace records
