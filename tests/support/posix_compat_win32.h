// The few POSIX calls the tests use, for the cross-built tests on Windows
// (force-included there by tests/CMakeLists.txt; empty elsewhere).
#pragma once

#ifdef _WIN32
#ifndef _CRT_RAND_S
#define _CRT_RAND_S  // rand_s
#endif
#include <direct.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// Makes a new folder from a name that ends in "XXXXXX"; the name is changed in place.
inline char* mkdtemp(char* pattern) {
  const size_t len = pattern != nullptr ? strlen(pattern) : 0;
  if (len < 6 || strcmp(pattern + len - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned int r = 0;
    for (size_t i = len - 6; i < len; ++i) {
      rand_s(&r);
      pattern[i] = kChars[r % (sizeof kChars - 1)];
    }
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// The full path of an existing file or folder (a POSIX-sized buffer, or a new one).
inline char* realpath(const char* path, char* resolved) {
  struct _stat64 st;
  if (path == nullptr || _stat64(path, &st) != 0) return nullptr;
  return _fullpath(resolved, path, resolved != nullptr ? 4096 : 0);
}

// An empty value removes the variable on Windows.
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
#endif
