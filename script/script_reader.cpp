/*
 * Turns a script into a zero-filled array of CommandRecord that the caller takes over. Both public
 * readers wrap their input in a ScriptSource and pass it to ReadScript, which counts the records,
 * allocates the array, rewinds the source and parses the lines into place. A ScriptContext local
 * to that call carries the options, the record count and the latest reject reason from step to
 * step.
 */
#include "script/script_reader.h"

#include <cstdlib>
#include <limits>

#include "app/device_log.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/sys.h"
#include "script/directives.h"
#include "script/script_lines.h"

namespace {

constexpr std::size_t kLogLineUnits = 1024;
// The list's length in bytes is a signed 32-bit number.
constexpr std::int64_t kMaxRecords = std::numeric_limits<std::int32_t>::max() / sizeof(CommandRecord);

// The line's text starts at its first word.
bool IsBlankOrComment(const std::string& text) {
  if (!text.empty() && text[0] == ';') return true;
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::u16string LineForReport(const std::string& text) {
  std::u16string line = sys::AnsiToWide(text);
  while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.pop_back();
  if (line.size() > kScriptLineUnits) line.resize(kScriptLineUnits);
  return line;
}

// Records the first fault; a rejected line is also told in the log pane.
void Fail(ScriptContext* ctx, int nLine, const std::string& lineText, const std::u16string& reason) {
  // Only the first fault is kept, so a report passed in with bFailed already true stays as it was.
  if (ctx->pReport != nullptr && !ctx->pReport->bFailed) {
    ctx->pReport->bFailed = true;
    ctx->pReport->fault = {nLine, LineForReport(lineText), reason};
  }
  // Line numbers start at 1; faults of the script as a whole come with 0 and are not logged.
  if (nLine > 0 && ctx->options.bLogRejects) {
    auto* text = static_cast<char16_t*>(std::calloc(kLogLineUnits, sizeof(char16_t)));
    if (text == nullptr) return;
    FormatW(text, kLogLineUnits, u"config file line %d is incorrect: %s", nLine, reason.c_str());
    PostLogLine(text);
  }
}

// Pass 1: the records the script will yield; -1 when there are too many for a list.
std::int64_t CountRecords(ScriptSource* source) {
  ScriptLine line;
  std::int64_t total = 0;
  while (ReadScriptLine(source, &line)) {
    total += GetCommandCount(line.text.c_str());
    // Checking after each line keeps the byte size computed in ReadScript within 32 bits; -1 stays
    // distinct from 0, a script without records.
    if (total > kMaxRecords) return -1;
  }
  return total;
}

// Pass 2: every line fills its records.
int FillRecords(ScriptSource* source, const char16_t* pConfigFolder, CommandRecord* pCmdList, ScriptContext* ctx) {
  ScriptLine line;
  int nWriteIndex = 0;
  // Blank and comment lines are numbered too, since continue still runs the increment, which stops
  // at the largest int instead of overflowing.
  for (int nLine = 1;; nLine += nLine < std::numeric_limits<int>::max() ? 1 : 0) {
    DebugTrace(u"while ( !feof( pFileHandle ) ) ININ\n");
    if (!ReadScriptLine(source, &line)) return 0;
    if (IsBlankOrComment(line.text)) continue;
    // Cleared so that a line rejected without a reason gets the general text, not an earlier
    // line's reason.
    ctx->strReason.clear();
    int result = -1;
    // The kept text is cut, so it is not parsed; result stays -1.
    if (line.bOverlong) Reject(ctx, u"the line is longer than 511 characters.");
    else result = StringParsing(line.text.c_str(), pCmdList, pConfigFolder, &nWriteIndex, ctx);
    if (result != 0) {
      Fail(ctx, nLine, line.text, ctx->strReason.empty() ? u"the line is not understood." : ctx->strReason);
      return -1;
    }
    // Moves past the record of an accepted line; skipped lines do not get here and use up no
    // record.
    ++nWriteIndex;
    DebugTrace(u"while ( !feof( pFileHandle ) ) END\n");
  }
}

int ReadScript(ScriptSource* source, const char16_t* pConfigFolder, const ScriptOptions& options,
               CommandRecord** ppCmdList, std::int32_t* pCmdListSize, ScriptReport* pReport) {
  ScriptContext ctx;
  ctx.options = options;
  ctx.pReport = pReport;
  const std::int64_t total = CountRecords(source);
  if (total < 0) {
    Fail(&ctx, 0, {}, u"the script holds too many commands.");
    return -1;
  }
  if (total == 0) {
    ScriptMessageBox(&ctx, true, u"config file format is incorrect.");
    Fail(&ctx, 0, {}, u"config file format is incorrect.");
    return -1;
  }
  const auto bytes = static_cast<std::int32_t>(total * static_cast<std::int64_t>(sizeof(CommandRecord)));
  // Records that no line has reached stay all zero. Memory from calloc must be released with free,
  // not delete.
  auto* list = static_cast<CommandRecord*>(std::calloc(static_cast<std::size_t>(total), sizeof(CommandRecord)));
  if (list == nullptr) {
    Fail(&ctx, 0, {}, u"out of memory.");
    return -1;
  }
  *pCmdListSize = bytes;
  *ppCmdList = list;
  // Dispatch checks the write index against this bound, so it is set before any line is parsed.
  ctx.nRecordCount = static_cast<int>(total);
  // Counting ran to the end of the source; without the rewind the second pass would find no line
  // and return success over a zeroed list.
  if (!source->Rewind()) {
    Fail(&ctx, 0, {}, u"can not read the file again.");
    return -1;
  }
  return FillRecords(source, pConfigFolder, list, &ctx);
}

}  // namespace

ScriptOptions QuietScriptOptions() {
  ScriptOptions options;
  options.bShowBoxes = false;
  options.bLogRejects = false;
  return options;
}

int ReadCommandScript(const char16_t* pConfigPath, const char16_t* pConfigFolder, const ScriptOptions& options,
                      CommandRecord** ppCmdList, std::int32_t* pCmdListSize, ScriptReport* pReport) {
  DebugTrace(u"CommandParsing ININ\n");
  int result = -1;
  if (ppCmdList == nullptr || pCmdListSize == nullptr || pConfigPath == nullptr || pConfigPath[0] == 0) {
    if (pReport != nullptr) *pReport = {true, {0, {}, u"no script is chosen."}, {}};
  } else if (std::FILE* file = sys::OpenFile(pConfigPath, "rb"); file == nullptr) {
    if (pReport != nullptr) *pReport = {true, {0, {}, u"can not open the file."}, {}};
  } else {
    FileScriptSource source(file);
    result = ReadScript(&source, pConfigFolder, options, ppCmdList, pCmdListSize, pReport);
  }
  DebugTrace(u"CommandParsing END\n");
  return result;
}

// The source only views the text, which has to stay valid until the call returns. An empty text
// yields no record and is rejected as an incorrect format.
int ReadCommandScriptText(std::string_view text, const char16_t* pConfigFolder, const ScriptOptions& options,
                          CommandRecord** ppCmdList, std::int32_t* pCmdListSize, ScriptReport* pReport) {
  DebugTrace(u"CommandParsing ININ\n");
  int result = -1;
  if (ppCmdList != nullptr && pCmdListSize != nullptr) {
    MemoryScriptSource source(text);
    result = ReadScript(&source, pConfigFolder, options, ppCmdList, pCmdListSize, pReport);
  }
  DebugTrace(u"CommandParsing END\n");
  return result;
}
