/*
 * Turns one text into one CSV field. The apostrophe goes in before the quoting, so =1,2 becomes
 * '=1,2 and then "'=1,2" with both inside the quotes.
 */
#include "records/csv_cell.h"

#include <string_view>

namespace records {

std::string CsvCell(const std::string& text) {
  std::string cell = text;
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
    cell.insert(cell.begin(), '\'');
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string out = "\"";
  for (char c : cell) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace records
