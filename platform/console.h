// The text console the command line draws on.
#pragma once

namespace console {

// True when standard output is an interactive terminal.
bool IsTerminal();
// Columns of the terminal (80 when unknown).
int Width();
// Lets the terminal take ANSI control sequences (a no-op where they always work).
void EnableControlSequences();

}  // namespace console
