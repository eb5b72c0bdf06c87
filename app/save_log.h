// The per-run log file: "Logs" under the current directory, UTF-16LE without a
// byte-order mark, one line per call (opened "ab", appended, closed).
#pragma once

// 0 when the line was written, -1 otherwise (traced only). Dialog thread only.
int SaveLog(const char16_t* pFileName, const char16_t* pText);
