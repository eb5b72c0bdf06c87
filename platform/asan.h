// VX_ASAN is defined in builds under AddressSanitizer, which GCC and Clang
// announce differently.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN 1
#endif
#endif
