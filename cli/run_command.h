#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"

namespace cli {

// velastro-cli run: returns the process's exit code.
int RunScript(const Options& options);
// velastro-cli list.
int ListBoards(const Options& options);
// velastro-cli check.
int CheckScript(const Options& options);
// velastro-cli log.
int ShowLog(const Options& options);

// Reads the script as Start would. Errors go to `err`; with `show` the records
// and the warnings are printed; `weights` (if given) receives each record's bytes,
// `images` (if given) the path of each image the script sends, in order.
// With `show`, each image's kind and sizes too, and with `limit` (a board's
// max-download-size) the pieces each fastboot flash becomes.
// 0, or 2 when the script cannot be used.
int ReadScriptFile(const std::string& script, bool show, std::FILE* err, std::vector<std::uint64_t>* weights,
                   std::vector<std::string>* images = nullptr, std::optional<std::uint64_t> limit = std::nullopt);
// "cannot read script X: no such file" and the like; empty when it can be read.
std::string CannotReadScript(const std::string& script);

// Seconds since the command line started (real time).
double Now();

}  // namespace cli
