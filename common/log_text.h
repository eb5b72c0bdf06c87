// A log file's bytes (UTF-16 little-endian, as the window writes them) as
// UTF-8 lines, all of them or one board's.
#pragma once

#include <string>

// Each kept line ends in "\n". With a port, only that board's lines:
// "[COM11]..." from the board's worker and "COM11 - ..." from its fastboot replies.
std::string LogLinesUtf8(const std::string& bytes, const std::u16string& port);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
