// The board's worker ("Write thread"): runs its slot's command list.
#pragma once

#include <cstdint>

// Thread routine; parameter: the slot (DevInfo*).
std::uint32_t GetFileHandle(void* pParam);
