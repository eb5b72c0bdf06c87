// DebugTrace: formats on its own stack and hands the text to the debug output.
#include "common/trace.h"

#include <cstdarg>

#include "common/text.h"
#include "platform/sys.h"

void DebugTrace(const char16_t* format, ...) {
  if (format == nullptr) return;
  char16_t text[2048];
  va_list args;
  va_start(args, format);
  VFormatW(text, sizeof(text) / sizeof(text[0]), format, args);
  va_end(args);
  sys::OutputDebugString(text);
}
