// The board's worker ("Write thread"): runs its slot's command list.
#pragma once

#include <cstdint>

// Thread routine; parameter: the slot (DevInfo*).
std::uint32_t GetFileHandle(void* pParam);

// Fastboot images go byte for byte, without the load address over their first
// four bytes (boot loaders that follow the public protocol). Off by default.
void SetPlainFastboot(bool on);
