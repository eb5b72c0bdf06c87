// A cell of a records export in CSV. Serials, reasons and paths come from the
// boards and the operator's files: a cell that a spreadsheet would take for a
// formula (= + - @, or a tab or carriage return first) gets a leading
// apostrophe, the usual form a spreadsheet shows as text. Only the export
// changes: the records and their JSON keep the text as it is.
#pragma once

#include <string>

namespace records {

std::string CsvCell(const std::string& text);

}  // namespace records
