// The per-run log file.
//
// Names and stamps carry the milliseconds where the seconds would be expected
// ("..._07_05.log" at 10:07:41.005). Stored files and the people who read them
// rely on that naming: keep it.
//
// The file is UTF-16 little-endian without a byte-order mark, written unit by
// unit in that order whatever the machine's own order. It is opened, appended
// to and closed for every line, so it is complete on disk after each line.
#include "app/save_log.h"

#include <cstdio>
#include <string>

#include "app/main_dlg.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/sys.h"

namespace {

constexpr std::size_t kBufferUnits = 2048;  // folder, path and line
constexpr std::size_t kMaxFormatted = kFormatLimit - 1;

// "<folder>\<name>" with the system's separator; false when it would not fit
// the formatter, as a cut path would name another file or folder.
bool JoinPath(char16_t* dst, const char16_t* folder, const char16_t* name) {
#if defined(_WIN32)
  const int length = FormatW(dst, kBufferUnits, u"%s\\%s", folder, name);
#else
  const char16_t separator[2] = {sys::PathSeparator(), 0};
  const int length = FormatW(dst, kBufferUnits, u"%s%s%s", folder, separator, name);
#endif
  return static_cast<std::size_t>(length) == WStrLen(folder) + 1 + WStrLen(name);
}

// "<text>\t\t\t<stamp>\r\n" within the formatter's limit. An overlong text is
// cut so that the tabs, the stamp and the line end always stay; a surrogate
// pair is never split. Returns the length.
std::size_t FormatLine(char16_t* dst, const char16_t* text, const char16_t* stamp) {
  static constexpr char16_t kTabs[] = u"\t\t\t";
  static constexpr char16_t kEnd[] = u"\r\n";
  const std::size_t stampLength = WStrLen(stamp);
  const std::size_t tail = 3 + stampLength + 2;
  std::size_t keep = WStrLen(text);
  if (keep + tail > kMaxFormatted) {
    keep = kMaxFormatted - tail;
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < keep; ++i) dst[n++] = text[i];
  for (std::size_t i = 0; i < 3; ++i) dst[n++] = kTabs[i];
  for (std::size_t i = 0; i < stampLength; ++i) dst[n++] = stamp[i];
  for (std::size_t i = 0; i < 2; ++i) dst[n++] = kEnd[i];
  dst[n] = 0;
  return n;
}

bool WriteUtf16Le(std::FILE* file, const char16_t* text, std::size_t length) {
  unsigned char bytes[kBufferUnits * 2];
  for (std::size_t i = 0; i < length; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
  return std::fwrite(bytes, 1, length * 2, file) == length * 2;
}

}  // namespace

void MakeLogFileName(char16_t* name, std::size_t capacity) {
  if (name == nullptr || capacity == 0) return;
  const sys::LocalTime t = sys::GetLocalTime();
  FormatW(name, capacity, u"%04d_%02d_%02d-%02d_%02d_%02d.log", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
          t.wMilliseconds);
}

int SaveLog(const char16_t* pFileName, const char16_t* pText) {
  if (pFileName == nullptr || pText == nullptr) {
    DebugTrace(u"SaveLog - Invalid Parameter!!\n");
    return -1;
  }

  char16_t folder[kBufferUnits] = {};
  char16_t path[kBufferUnits] = {};
  char16_t line[kBufferUnits] = {};

  const std::u16string current = sys::GetCurrentDirectory();
  if (current.empty() || current.size() >= kBufferUnits) {
    DebugTrace(u"SaveLog - GetCurrentDirectory Fail\n");
    return -1;
  }

  const bool folderFits = JoinPath(folder, current.c_str(), u"Logs");
  if (folderFits && !sys::PathIsDirectory(folder)) sys::CreateDirectory(folder);
  if (!folderFits || !sys::PathIsDirectory(folder)) {
    DebugTrace(u"SaveLog - PathIsDirectory Fail\n");
    return -1;
  }

  std::FILE* file = JoinPath(path, folder, pFileName) ? sys::OpenFile(path, "ab") : nullptr;
  if (file == nullptr) {
    DebugTrace(u"SaveLog - _wfopen_s Fail\n");
    return -1;
  }

  const sys::LocalTime t = sys::GetLocalTime();
  char16_t stamp[64] = {};
  FormatW(stamp, sizeof stamp / sizeof stamp[0], u"%04d_%02d_%02d-%02d_%02d_%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
          t.wMinute, t.wMilliseconds);
  const std::size_t length = FormatLine(line, pText, stamp);

  const bool written = WriteUtf16Le(file, line, length);
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    DebugTrace(u"SaveLog - fwrite Fail\n");
    return -1;
  }
  return 0;
}
