// The per-run log file as the dialog writes it (Logs/<name>): UTF-16LE lines
// "text\t\t\tstamp\r\n". Tests read back the texts, and the lines of one board.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vxtest {

// Every line's text (without its three tabs and time stamp), in file order;
// empty when the file is missing. A line whose text held a lone "\r" or "\n"
// stays one entry.
std::vector<std::u16string> ReadLogTexts(const std::filesystem::path& file);

// The lines of the board on `port`, with the port written as "@": the logged
// "[COM14]Write End" becomes "[@]Write End" and the posted "COM14 - Read : OKAY"
// becomes "@ - Read : OKAY", so boards can be compared with each other.
std::vector<std::u16string> LinesOfPort(const std::vector<std::u16string>& texts, const std::u16string& port);

// The same from the debug output: every line DeviceLog logs is traced with a
// "\n", also when the dialog that was to show it has closed (the lines a board
// posts without its bracket prefix are not traced).
std::vector<std::u16string> TracedLinesOfPort(const std::vector<std::u16string>& traces,
                                              const std::u16string& port);

// For failure messages: one line each, UTF-8.
std::string JoinLines(const std::vector<std::u16string>& lines);

}  // namespace vxtest
