// PLACEHOLDER: the worker lands here.
#include "transfer/worker.h"
std::uint32_t GetFileHandle(void*) { return 0; }
