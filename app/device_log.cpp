// Log lines from worker threads. Each call owns its buffers until the post;
// the dialog frees the line it receives.
#include "app/device_log.h"

#include <cstdarg>
#include <cstdlib>
#include <mutex>

#include "app/messages.h"
#include "common/text.h"
#include "common/trace.h"

namespace {
// A line has twice a message's room, so a message that fills its 2048 units still leaves as many
// for the brackets and the port.
constexpr std::size_t kMessageUnits = 2048;
constexpr std::size_t kLineUnits = 4096;
constexpr std::size_t kPostedTextUnits = 1024;

// Zeroed memory makes a null format an empty text, and calloc matches the std::free the dialog
// calls on the line.
char16_t* AllocText(std::size_t units) { return static_cast<char16_t*>(std::calloc(units, sizeof(char16_t))); }
}  // namespace

bool PostLogLine(char16_t* line) {
  if (line == nullptr) return false;
  if (ui::PostMessage(g_hMainWnd, WM_ADD_LOG_STRING, reinterpret_cast<ui::WParam>(line), 0)) return true;
  std::free(line);
  return false;
}

void PostLogText(const char16_t* format, ...) {
  char16_t* text = AllocText(kPostedTextUnits);
  if (text == nullptr) return;
  if (format != nullptr) {
    std::va_list args;
    va_start(args, format);
    VFormatW(text, kPostedTextUnits, format, args);
    va_end(args);
  }
  // No free follows, because PostLogLine disposes of the text whether or not the post succeeds.
  PostLogLine(text);
}

void DeviceLog(DevInfo* pDevInfo, const char16_t* format, ...) {
  char16_t* message = AllocText(kMessageUnits);
  char16_t* line = AllocText(kLineUnits);
  // Either allocation may be the one that failed; freeing a null pointer does nothing, so one path
  // serves both cases.
  if (message == nullptr || line == nullptr) {
    std::free(message);
    std::free(line);
    return;
  }
  if (format != nullptr) {
    std::va_list args;
    va_start(args, format);
    VFormatW(message, kMessageUnits, format, args);
    va_end(args);
  }

  // Discovery rewrites a waiting slot's texts under the table's lock.
  char16_t port[sizeof(DevInfo::wcComPort) / sizeof(char16_t)] = {};
  if (pDevInfo != nullptr) {
    // Declared outside the inner condition so the lock lasts through the copy; a slot without a
    // table is copied unlocked. A null slot leaves the port empty, so the text "x" becomes "[]x".
    std::unique_lock<std::mutex> guard;
    if (pDevInfo->pDict != nullptr) guard = std::unique_lock<std::mutex>(pDevInfo->pDict->lock);
    WStrCopy(port, sizeof port / sizeof port[0], pDevInfo->wcComPort);
  }
  FormatW(line, kLineUnits, u"[%s]%s", port, message);
  // Traced before posting: once posted, the dialog may free the line at any moment.
  DebugTrace(u"%s\n", line);
  PostLogLine(line);
  std::free(message);
}
