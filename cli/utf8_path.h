// The command line's paths are UTF-8 texts: common/utf8_path.h.
#pragma once

#include "common/utf8_path.h"

namespace cli {

using utf8::OpenPath;
using utf8::PathOf;
using utf8::TextOf;

}  // namespace cli
