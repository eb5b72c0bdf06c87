// Paths as the command line holds them: UTF-8 text on every system. Windows
// hands the arguments over in UTF-16 and main keeps them in UTF-8, so a name
// outside the ANSI code page ("Ωmega") reaches the file calls whole; the files
// are opened by the path's UTF-16 form there.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace cli {

std::filesystem::path PathOf(const std::string& utf8);
std::string TextOf(const std::filesystem::path& path);
// fopen for a UTF-8 path.
std::FILE* OpenPath(const std::string& utf8, const char* mode);

}  // namespace cli
