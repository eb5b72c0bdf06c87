// The built programs (Velastro.exe, velastro-cli.exe) as tests read them: their
// paths under Wine and their resources, a program loaded as a data file
// (nothing of it runs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"

namespace vxtest {

// A program as CMake built it (Velastro.exe unless named), named the way Wine
// maps the build machine's root.
std::wstring ProgramPath(const char* built = VELASTRO_EXE);
// The program loaded as a data file; null when it cannot be loaded. Free with FreeLibrary.
HMODULE LoadProgramAsData(const char* built = VELASTRO_EXE);
// The bytes of resource `id` of `type` in `module`; empty when there is none.
std::vector<std::uint8_t> ProgramResource(HMODULE module, int id, LPCWSTR type);

}  // namespace vxtest
