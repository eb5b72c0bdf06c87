// The built Velastro.exe as tests read it: its path under Wine and its
// resources, the program loaded as a data file (nothing of it runs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"

namespace vxtest {

// The program, as CMake built it, named the way Wine maps the build machine's root.
std::wstring ProgramPath();
// The program loaded as a data file; null when it cannot be loaded. Free with FreeLibrary.
HMODULE LoadProgramAsData();
// The bytes of resource `id` of `type` in `module`; empty when there is none.
std::vector<std::uint8_t> ProgramResource(HMODULE module, int id, LPCWSTR type);

}  // namespace vxtest
