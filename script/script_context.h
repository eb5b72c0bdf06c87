// What the script reader carries from line to line besides the record array:
// how many records the array holds (no reader writes outside it), how it
// speaks to the operator, and why the current line was rejected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "script/command_record.h"

// A message box the reader showed, or would have shown in a quiet reading.
struct ScriptMessage {
  std::u16string text;
  std::u16string caption;
  bool bOwned = false;  // owned by the dialog
};

// The first fault of a script.
struct ScriptFault {
  int nLine = 0;             // 1-based line of the script; 0: the script as a whole
  std::u16string strLine;    // that line from its first word, without its line break
  std::u16string strReason;  // why it was rejected
};

struct ScriptReport {
  bool bFailed = false;
  ScriptFault fault;                    // set when bFailed
  std::vector<ScriptMessage> messages;  // every message box, in order
};

struct ScriptOptions {
  ui::Hwnd hOwner = nullptr;  // owner of "config file format is incorrect."
  bool bShowBoxes = true;     // false: boxes are only recorded in the report
  bool bLogRejects = true;    // a rejected line is told in the log pane
};

struct ScriptContext {
  int nRecordCount = 0;  // records in the array
  ScriptOptions options;
  ScriptReport* pReport = nullptr;  // may be null
  std::u16string strReason;         // why the current line is rejected; first reason wins
};

constexpr const char16_t* kScriptErrorCaption = u"ERROR!!";

// The record at `index`, or null (with a reason) when it lies outside the array.
CommandRecord* ScriptRecord(CommandRecord* pCmdList, int index, ScriptContext* pCtx);

// Notes why the line is rejected (the first reason of a line is kept) and
// returns -1, so that a reader can `return Reject(...)`.
int Reject(ScriptContext* pCtx, const char16_t* format, ...);

// Shows an "ERROR!!" box (owned by the dialog or not) and records it; in a
// quiet reading only records it.
void ScriptMessageBox(ScriptContext* pCtx, bool bOwned, const std::u16string& text);

// A text payload: a zero-filled heap block holding `text`, its terminating zero
// and at least `dwDataSize` bytes; the record's pData and dwDataSize. -1 (with
// a reason) when it cannot be allocated.
int SetRecordPayload(CommandRecord* pRecord, const std::string& text, std::uint32_t dwDataSize,
                     ScriptContext* pCtx);
