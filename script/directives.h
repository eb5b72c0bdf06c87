// The script language: counting a line's records, dispatching a line to its
// directive, the directive readers, and finding an image file.
//
// A line yields its records at the write index; a reader that yields several
// leaves the index on the last one it filled, and the caller moves it on by
// one after the line. Every record is reached through ScriptRecord, so no line
// writes outside the array whatever it holds. A rejected line returns -1 and
// leaves its reason in the context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/command_record.h"
#include "script/script_context.h"

// The longest line, in UTF-16 units with its line break, that a directive
// reader takes; a longer one is rejected.
constexpr std::size_t kScriptLineUnits = 511;
// Limits of the texts a fastboot line builds, in ANSI bytes.
constexpr std::size_t kPartitionBytes = 127;
constexpr std::size_t kCommandTextBytes = 511;
// What a bare fastboot reboot waits for its text to be written and answered.
constexpr std::uint32_t kRebootTimeoutSeconds = 5;

// Records the line will yield (pass 1). `pLine` is ANSI, zero-terminated.
int GetCommandCount(const char* pLine);

// Reads one line (ANSI, zero-terminated, blanks before its first word removed)
// into the records from *pnWriteIndex on.
int StringParsing(const char* pLine, CommandRecord* pCmdList, const char16_t* pConfigFolder, int* pnWriteIndex,
                  ScriptContext* pCtx);

// The directive readers: `pLine` is the rest of the line after the blank that
// follows the directive word.
int oxa_fastboot_string_parsing(const char16_t* pLine, const char16_t* pConfigFolder, CommandRecord* pCmdList,
                                int* pnWriteIndex, ScriptContext* pCtx);
int oxa_store_string_parsing(const char16_t* pLine, const char16_t* pConfigFolder, CommandRecord* pCmdList,
                             int* pnWriteIndex, ScriptContext* pCtx);
int oxa_command_string_parsing(const char16_t* pLine, const char16_t* pConfigFolder, CommandRecord* pCmdList,
                               int* pnWriteIndex, ScriptContext* pCtx);

// The STORAGE_* code of a dnload storage word (null or empty: none).
std::uint8_t GetStorageType(const char16_t* pWord);

// Resolves an image-file word: the name as written when such a file exists,
// else the script folder, the system's separator and the name ("%s\\%s" on
// Windows). Not found: the box "can not find the file.\n%s" and -1. Puts the
// ANSI path with its zero into the record's pData and dwDataSize, sets
// *pFileName to the path and, when pqwSize is given, measures the file.
int ConfigFileCheck(std::u16string* pFileName, CommandRecord* pRecord, const char16_t* pConfigFolder,
                    std::uint64_t* pqwSize, ScriptContext* pCtx);

// Shows "the file is too large.\n%s" for an image that does not fit the length
// field that carries its size, and rejects the line.
int RejectOversizeImage(const std::u16string& path, ScriptContext* pCtx);
