// Text helpers shared by every part of the program.
//
// Everything the program keeps and shows is UTF-16 (char16_t, as wchar_t on
// Windows). Script lines, command texts, image paths in records and all board
// traffic are 8-bit in the ANSI code page (sys::AnsiToWide / sys::WideToAnsi).
// Keywords, paths, port names and list texts compare ignoring the case of the
// letters A to Z only: no other letter is folded.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// Length of a zero-terminated UTF-16 text.
std::size_t WStrLen(const char16_t* text);
// Copies `src` into `dst` of `capacity` units, cut to fit, always zero-terminated.
void WStrCopy(char16_t* dst, std::size_t capacity, const char16_t* src);
// 0 when equal ignoring the case of A to Z only; <0 or >0 otherwise.
int CompareNoCaseAZ(const char16_t* a, const char16_t* b);
int CompareNoCaseAZ(const char* a, const char* b);
char16_t FoldAZ(char16_t c);

// The Windows formatter (wvsprintfW): writes at most 1023 characters and the
// terminator into `dst` (capacity in units, at least 1); returns the length.
// Conversions: %s (UTF-16 text), %S and %hs (ANSI text), %ls, %c, %d %i %u %x %X
// with the l, h, ll and I64 size prefixes, '-', '0', '#', width and precision.
// No floating point. A null text prints as "(null)".
constexpr std::size_t kFormatLimit = 1024;  // units, terminator included
int FormatW(char16_t* dst, std::size_t capacity, const char16_t* format, ...);
int VFormatW(char16_t* dst, std::size_t capacity, const char16_t* format, std::va_list args);
// Convenience for callers that keep a std::u16string (same 1023-unit limit).
std::u16string FormatWString(const char16_t* format, ...);

// "%.2f %%" as the C library formats it, for the progress column.
std::u16string FormatPercent(double value);
