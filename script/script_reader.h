// The script reader: a command script becomes one CommandList.
//
// Two passes: every line's records are counted, the array is made once, then
// each line fills its records. A script that yields no record shows "config
// file format is incorrect." (owned by the dialog); a rejected line stops the
// reading without a box of its own (an image that is missing or too large has
// its own box) and is told in the log pane as "config file line %d is
// incorrect: %s" with its reason.
//
// Result 0: *ppCmdList and *pCmdListSize (bytes) describe the new list. -1: if
// the array was made, they still describe it, partly filled, and the caller
// releases it; otherwise they are left as they were.
//
// The command line's check reads quietly (bShowBoxes and bLogRejects false)
// and takes the first fault, and the boxes that would have been shown, from
// the report.
#pragma once

#include <cstdint>
#include <string_view>

#include "script/command_record.h"
#include "script/script_context.h"

int ReadCommandScript(const char16_t* pConfigPath, const char16_t* pConfigFolder, const ScriptOptions& options,
                      CommandRecord** ppCmdList, std::int32_t* pCmdListSize, ScriptReport* pReport);

// The same over a script held in memory.
int ReadCommandScriptText(std::string_view text, const char16_t* pConfigFolder, const ScriptOptions& options,
                          CommandRecord** ppCmdList, std::int32_t* pCmdListSize, ScriptReport* pReport);

// Options for a reading that shows nothing and logs nothing.
ScriptOptions QuietScriptOptions();
