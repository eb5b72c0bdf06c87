// The per-run log file: "Logs" under the current directory, UTF-16LE without a
// byte-order mark, one line per call (opened "ab", appended, closed).
#pragma once

#include <string>

// Why a line did not reach the file: the absolute path that could not be
// written (the "Logs" folder or the file) and the system's reason.
struct SaveLogFailure {
  std::u16string path;
  std::u16string reason;
};

// 0 when the line was written, -1 otherwise (traced, and told in *pFailure
// when given). Dialog thread only.
int SaveLog(const char16_t* pFileName, const char16_t* pText, SaveLogFailure* pFailure = nullptr);

// The absolute path of the log file as SaveLog forms it now, from the current
// directory; empty when it cannot be formed.
std::u16string LogFilePath(const char16_t* pFileName);
