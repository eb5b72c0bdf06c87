// The per-run log file.
//
// Names and stamps carry the milliseconds where the seconds would be expected
// ("..._07_05.log" at 10:07:41.005). Stored files and the people who read them
// rely on that naming: keep it.
//
// The file is UTF-16 little-endian without a byte-order mark, written unit by
// unit in that order whatever the machine's own order. It is opened, appended
// to and closed for every line, so it is complete on disk after each line.
//
// A line that cannot be written is lost from the file only (the pane has
// shown it); the caller is told which absolute path failed and the system's
// reason, so that the operator hears of it (the dialog says it once).
#include "app/save_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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

namespace {

// Notes why a line was lost, for the caller that asked.
int Lost(SaveLogFailure* pFailure, const char16_t* path, std::u16string reason) {
  if (pFailure != nullptr) {
    pFailure->path = path;
    pFailure->reason = std::move(reason);
  }
  return -1;
}

// The system's reason for the last failed call.
std::u16string LastReason() { return sys::ErrorText(sys::GetLastError()); }

enum class FolderResult { kOk, kNoCurrentDirectory, kTooLong };

// The folder "<current>/Logs" into `folder` (kBufferUnits), with a reason when
// it cannot be formed: the current directory is unknown or too long for the
// buffer, or the folder's path would be cut.
FolderResult LogsFolder(char16_t* folder, std::u16string* current, std::u16string* reason) {
  *current = sys::GetCurrentDirectory();
  if (current->empty()) {
    *reason = LastReason();
    return FolderResult::kNoCurrentDirectory;
  }
  if (current->size() >= kBufferUnits) {
    *reason = u"the path is too long";
    return FolderResult::kNoCurrentDirectory;
  }
  if (!JoinPath(folder, current->c_str(), u"Logs")) {
    *reason = u"the path is too long";
    return FolderResult::kTooLong;
  }
  return FolderResult::kOk;
}

}  // namespace

std::u16string LogFilePath(const char16_t* pFileName) {
  if (pFileName == nullptr) return std::u16string();
  char16_t folder[kBufferUnits] = {};
  char16_t path[kBufferUnits] = {};
  std::u16string current;
  std::u16string reason;
  if (LogsFolder(folder, &current, &reason) != FolderResult::kOk || !JoinPath(path, folder, pFileName)) {
    return std::u16string();
  }
  return path;
}

int SaveLog(const char16_t* pFileName, const char16_t* pText, SaveLogFailure* pFailure) {
  if (pFileName == nullptr || pText == nullptr) {
    DebugTrace(u"SaveLog - Invalid Parameter!!\n");
    return -1;
  }

  char16_t folder[kBufferUnits] = {};
  char16_t path[kBufferUnits] = {};
  char16_t line[kBufferUnits] = {};

  std::u16string current;
  std::u16string reason;
  switch (LogsFolder(folder, &current, &reason)) {
    case FolderResult::kOk:
      break;
    case FolderResult::kNoCurrentDirectory:
      DebugTrace(u"SaveLog - GetCurrentDirectory Fail\n");
      return Lost(pFailure, current.c_str(), reason);
    case FolderResult::kTooLong:
      DebugTrace(u"SaveLog - PathIsDirectory Fail\n");
      return Lost(pFailure, (current + sys::PathSeparator() + u"Logs").c_str(), reason);
  }

  if (!sys::PathIsDirectory(folder)) {
    const bool made = sys::CreateDirectory(folder);
    if (!made) reason = LastReason();
    if (!sys::PathIsDirectory(folder)) {
      DebugTrace(u"SaveLog - PathIsDirectory Fail\n");
      return Lost(pFailure, folder, made ? u"it is not a folder" : reason);
    }
  }

  if (!JoinPath(path, folder, pFileName)) {
    DebugTrace(u"SaveLog - _wfopen_s Fail\n");
    return Lost(pFailure, (std::u16string(folder) + sys::PathSeparator() + pFileName).c_str(), u"the path is too long");
  }
  std::FILE* file = sys::OpenFile(path, "ab");
  if (file == nullptr) {
    DebugTrace(u"SaveLog - _wfopen_s Fail\n");
    return Lost(pFailure, path, LastReason());
  }

  const sys::LocalTime t = sys::GetLocalTime();
  char16_t stamp[64] = {};
  FormatW(stamp, sizeof stamp / sizeof stamp[0], u"%04d_%02d_%02d-%02d_%02d_%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
          t.wMinute, t.wMilliseconds);
  const std::size_t length = FormatLine(line, pText, stamp);

  errno = 0;
  const bool written = WriteUtf16Le(file, line, length);
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  const int error = writeError != 0 ? writeError : errno;
  if (!written || !closed) {
    DebugTrace(u"SaveLog - fwrite Fail\n");
    return Lost(pFailure, path, error != 0 ? sys::AnsiToWide(std::strerror(error)) : u"the line could not be written");
  }
  return 0;
}
