/*
 * Splits a device-interface path at each '#' and returns the third of exactly four parts, once the
 * first two have shown the expected prefixes.
 */
#include "app/records/interface_serial.h"

#include <vector>

#include "common/text.h"

namespace window_records {

std::string SerialInInterfacePath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::size_t from = 0;
  for (std::size_t hash = path.find(u'#'); hash != std::u16string::npos; hash = path.find(u'#', from)) {
    parts.push_back(path.substr(from, hash - from));
    from = hash + 1;
  }
  parts.push_back(path.substr(from));
  // \\?\USB  #  VID_v&PID_p  #  instance  #  {class}
  if (parts.size() != 4 || CompareNoCaseAZ(parts[0].c_str(), u"\\\\?\\USB") != 0 ||
      CompareNoCaseAZ(parts[1].substr(0, 4).c_str(), u"VID_") != 0)
    return "";
  std::string serial;
  for (char16_t c : parts[2]) {
    // One '&' rejects the whole id: 0123ABCD is returned, 5&2c3e3b5a&0&2 gives empty. The range
    // check keeps the cast below lossless.
    if (c <= u' ' || c > u'~' || c == u'&' || c == u',') return "";
    serial.push_back(static_cast<char>(c));
  }
  return serial;
}

}  // namespace window_records
