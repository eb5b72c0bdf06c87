// DebugTrace: the one trace function. Formats with the Windows formatter into a
// buffer of its own (at most 1023 characters) and passes the text to the debug
// output. Adds no line end; safe on any thread; keeps no state.
#pragma once

void DebugTrace(const char16_t* format, ...);
