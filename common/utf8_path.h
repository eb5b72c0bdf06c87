// Paths as the program's UTF-8 texts hold them (the command line's arguments,
// the records file's text). Windows hands the command line over in UTF-16
// and the programs keep it in UTF-8, so a name outside the ANSI code page
// ("Ωmega") reaches the file calls whole; the files are opened by the path's
// UTF-16 form there. A narrow std::filesystem::path would take the bytes in
// the C library's code page instead, and may throw on them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace utf8 {

std::filesystem::path PathOf(const std::string& utf8);
std::string TextOf(const std::filesystem::path& path);
// fopen for a UTF-8 path.
std::FILE* OpenPath(const std::string& utf8, const char* mode);
// A text in the ANSI code page (a script's image names, the environment on
// Windows) in UTF-8. On POSIX the bytes pass as they are, as paths do.
std::string FromAnsi(std::string_view ansi);

}  // namespace utf8
