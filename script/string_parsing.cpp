// Dispatches one script line to its directive.
#include "common/trace.h"
#include "platform/sys.h"
#include "script/directives.h"
#include "script/script_words.h"

namespace {

// The line break is part of the match, so OXA_WAIT followed by a blank, or by the end of the
// script, is no wait line and ends in RejectLine.
bool IsWaitLine(std::u16string_view line) { return WordIs(line, u"OXA_WAIT\r\n") || WordIs(line, u"OXA_WAIT\n"); }

bool IsDirective(std::u16string_view word) {
  return WordIs(word, u"OXA_FASTBOOT") || WordIs(word, u"OXA_STORE") || WordIs(word, u"OXA_COMMAND");
}

// Why a line that no directive takes is rejected.
int RejectLine(std::u16string_view line, ScriptContext* pCtx) {
  std::u16string_view first;
  // Peek leaves first empty when the line has no word, which then falls through to the unknown
  // directive. The view points into line, so it outlives the temporary reader.
  WordReader(line).Peek(&first);
  if (WordIs(first, u"OXA_WAIT")) {
    return Reject(pCtx, u"OXA_WAIT must stand alone on its line and end with a line break.");
  }
  if (IsDirective(first)) return Reject(pCtx, u"no blank after the directive.");
  return Reject(pCtx, u"unknown directive.");
}

int Dispatch(const char16_t* pLine, CommandRecord* pCmdList, const char16_t* pConfigFolder, int* pnWriteIndex,
             ScriptContext* pCtx) {
  const std::u16string_view line(pLine);
  if (line.size() > kScriptLineUnits) return Reject(pCtx, u"the line is longer than 511 characters.");
  // Tested before the search for a blank, since a valid wait line has no space or tab and would be
  // rejected there.
  if (IsWaitLine(line)) {
    CommandRecord* record = ScriptRecord(pCmdList, *pnWriteIndex, pCtx);
    if (record == nullptr) return -1;
    record->dwFlags = CMDF_WAIT;
    return 0;
  }
  // For "OXA_STORE a b 500" blank is 9, the directive is the first 9 characters and rest starts at
  // offset 10. When the blank is the last character, rest is the empty string at the terminating
  // zero.
  const std::size_t blank = line.find_first_of(u" \t");
  if (blank == std::u16string_view::npos) return RejectLine(line, pCtx);
  const std::u16string_view directive = line.substr(0, blank);
  const char16_t* rest = pLine + blank + 1;

  std::uint32_t flags = 0;
  if (WordIs(directive, u"OXA_FASTBOOT")) flags = CMDF_FASTBOOT;
  else if (WordIs(directive, u"OXA_STORE")) flags = CMDF_FRAMED | CMDF_FILE;
  else if (WordIs(directive, u"OXA_COMMAND")) flags = CMDF_PACKET;
  else return RejectLine(line, pCtx);

  // A line that counted no record is rejected by its reader, which reaches
  // every record through the bounds check; its own reason tells more.
  if (*pnWriteIndex >= 0 && *pnWriteIndex < pCtx->nRecordCount) pCmdList[*pnWriteIndex].dwFlags = flags;
  // flags holds one of three values here, so the last branch is OXA_STORE. An in-range record
  // already has its flags, so a rejected line may leave it partly filled.
  if (flags == CMDF_FASTBOOT) {
    if (oxa_fastboot_string_parsing(rest, pConfigFolder, pCmdList, pnWriteIndex, pCtx) == 0) return 0;
    DebugTrace(u"oxa_fastboot_string_parsing\n");
  } else if (flags == CMDF_PACKET) {
    if (oxa_command_string_parsing(rest, pConfigFolder, pCmdList, pnWriteIndex, pCtx) == 0) return 0;
    DebugTrace(u"oxa_command_string_parsing\n");
  } else {
    if (oxa_store_string_parsing(rest, pConfigFolder, pCmdList, pnWriteIndex, pCtx) == 0) return 0;
    DebugTrace(u"oxa_store_string_parsing\n");
  }
  return -1;
}

}  // namespace

int StringParsing(const char* pLine, CommandRecord* pCmdList, const char16_t* pConfigFolder, int* pnWriteIndex,
                  ScriptContext* pCtx) {
  if (pLine == nullptr || pCmdList == nullptr || pnWriteIndex == nullptr || pCtx == nullptr) {
    DebugTrace(u"StringParsing Invailed Parameter\n");
    DebugTrace(u"StringParsing END\n");
    return -1;
  }
  DebugTrace(u"StringParsing ININ\n");
  // This string owns the characters that Dispatch and the directive readers point into, so it must
  // live until Dispatch returns.
  const std::u16string line = sys::AnsiToWide(pLine);
  const int result = Dispatch(line.c_str(), pCmdList, pConfigFolder, pnWriteIndex, pCtx);
  DebugTrace(u"StringParsing END\n");
  return result;
}
