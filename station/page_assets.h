// The page's files, built into the program: nothing is fetched from elsewhere.
#pragma once

#include <string_view>

namespace station {

struct PageAsset {
  std::string_view path;  // "/", "/station.js" ...
  std::string_view contentType;  // every file is UTF-8
  std::string_view body;
};

// The asset served at `path`, or null.
const PageAsset* FindPageAsset(std::string_view path);

}  // namespace station
