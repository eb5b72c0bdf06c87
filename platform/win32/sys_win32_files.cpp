// Files and folders through the wide-character calls of the system and its C
// library (_wfopen), so paths in any script or language open as named.
//
// Paths may be longer than MAX_PATH: the manifest declares the program
// long-path aware, and only calls without that limit are used here (the
// shell's path checks keep it, so existence is asked of the file system).
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/sys.h"
#include "platform/win32/win32_api.h"

namespace sys {
namespace {

bool CheckPath(const char16_t* path) {
  if (path == nullptr || path[0] == u'\0') {
    ::SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

// The C library reports through errno; keep the system's error when it set one.
void SetErrorFromErrno(int err) {
  if (::GetLastError() != ERROR_SUCCESS) return;
  switch (err) {
    case ENOENT: ::SetLastError(ERROR_FILE_NOT_FOUND); break;
    case EACCES: ::SetLastError(ERROR_ACCESS_DENIED); break;
    case ENOMEM: ::SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
    case EINVAL: ::SetLastError(ERROR_INVALID_PARAMETER); break;
    case EBADF: ::SetLastError(ERROR_INVALID_HANDLE); break;
    default: ::SetLastError(ERROR_GEN_FAILURE); break;
  }
}

}  // namespace

std::u16string GetCurrentDirectory() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::u16string();
  std::u16string dir(needed, u'\0');
  const DWORD got = ::GetCurrentDirectoryW(needed, win32::W(dir.data()));
  if (got == 0 || got >= needed) return std::u16string();
  dir.resize(got);
  return dir;
}

bool SetCurrentDirectory(const char16_t* path) {
  return CheckPath(path) && ::SetCurrentDirectoryW(win32::W(path)) != FALSE;
}

bool PathFileExists(const char16_t* path) {
  return CheckPath(path) && ::GetFileAttributesW(win32::W(path)) != INVALID_FILE_ATTRIBUTES;
}

bool PathIsDirectory(const char16_t* path) {
  if (!CheckPath(path)) return false;
  const DWORD attributes = ::GetFileAttributesW(win32::W(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectory(const char16_t* path) {
  return CheckPath(path) && ::CreateDirectoryW(win32::W(path), nullptr) != FALSE;
}

std::FILE* OpenFile(const char16_t* path, const char* mode) {
  if (mode == nullptr || mode[0] == '\0') {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!CheckPath(path)) return nullptr;
  std::wstring wideMode;
  for (const char* m = mode; *m != '\0'; ++m) wideMode.push_back(static_cast<unsigned char>(*m));
  ::SetLastError(ERROR_SUCCESS);
  errno = 0;
  std::FILE* f = ::_wfopen(win32::W(path), wideMode.c_str());
  if (f == nullptr) SetErrorFromErrno(errno);
  return f;
}

// A read with an OVERLAPPED on a handle opened for synchronous use reads at
// the offset it names and returns when done; one call moves at most a DWORD.
std::int64_t ReadFileAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t size) {
  if (file == nullptr || (buffer == nullptr && size > 0) || offset > static_cast<std::uint64_t>(INT64_MAX) ||
      size > static_cast<std::size_t>(INT64_MAX - offset)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  constexpr std::size_t kMostPerCall = 1u << 30;
  auto* at = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t where = offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(where);
    position.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min(size - done, kMostPerCall));
    if (!::ReadFile(handle, at + done, ask, &got, &position)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t FileSize(std::FILE* file) {
  if (file == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ::SetLastError(ERROR_SUCCESS);
  const __int64 pos = ::_ftelli64(file);
  if (pos < 0 || ::_fseeki64(file, 0, SEEK_END) != 0) {
    SetErrorFromErrno(errno);
    return -1;
  }
  const __int64 size = ::_ftelli64(file);
  const int err = errno;
  ::_fseeki64(file, pos, SEEK_SET);
  if (size < 0) {
    SetErrorFromErrno(err);
    return -1;
  }
  return size;
}

char16_t PathSeparator() { return u'\\'; }

}  // namespace sys
