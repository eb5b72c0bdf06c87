// JSON text from the program's 8-bit texts.
#pragma once

#include <string>

// A JSON string with its quotes; control characters escaped.
std::string JsonQuote(const std::string& text);
