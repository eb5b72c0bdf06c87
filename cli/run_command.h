#pragma once

#include "cli/args.h"

namespace cli {

// velastro-cli run: returns the process's exit code.
int RunScript(const Options& options);
// velastro-cli list.
int ListBoards(const Options& options);
// velastro-cli check.
int CheckScript(const Options& options);

// Seconds since the command line started (real time).
double Now();

}  // namespace cli
