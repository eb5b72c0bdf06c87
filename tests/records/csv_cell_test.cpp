#include <gtest/gtest.h>

#include <string>

#include "records/csv_cell.h"

namespace {

// A cell a spreadsheet would run as a formula is shown as text; the quoting
// still holds for what the apostrophe leads.
TEST(CsvCell, FormulaStartsAreTextAndQuotingHolds) {
  struct Case {
    std::string text, cell;
  } cases[] = {
      {"SN0042", "SN0042"},
      {"", ""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1-555", "'+1-555"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"\tcmd", "'\tcmd"},
      {"\r=1", "\"'\r=1\""},
      {"=1,2", "\"'=1,2\""},
      {"a=b", "a=b"},               // only the first character counts
      {"'=quoted", "'=quoted"},    // already text
      {"image boot.img: time-out", "image boot.img: time-out"},
      {"SN,\"9\"", "\"SN,\"\"9\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
  };
  for (const Case& c : cases) EXPECT_EQ(records::CsvCell(c.text), c.cell) << c.text;
}

}  // namespace
