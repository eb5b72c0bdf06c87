// Files and folders. Paths arrive as UTF-16 and reach the system as UTF-8.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "platform/sys.h"

namespace sys {
namespace {

// Wraps the POSIX file calls so that failures show in the return value and in the calling thread's
// last error, given as a Windows code. A path is converted first, then handed to the system, and a
// failing errno is translated before anything else can overwrite it. Open files are plain stdio
// streams: positioned reads leave the stream's position alone, while asking for the size moves it
// and puts it back.
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAlreadyExists = 183;

// ErrorText maps these codes back to an errno for its wording, so a code added here without a case
// there reads only as "error" and its number.
void SetErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: SetLastError(kErrorFileNotFound); break;
    case ENOTDIR: SetLastError(kErrorPathNotFound); break;
    case EACCES:
    case EPERM:
    case EISDIR:  // a folder opened as a file: Windows denies access
    case EROFS: SetLastError(kErrorAccessDenied); break;
    case EEXIST: SetLastError(kErrorAlreadyExists); break;
    case ENOMEM: SetLastError(kErrorNotEnoughMemory); break;
    case EINVAL:
    case ENAMETOOLONG: SetLastError(kErrorInvalidParameter); break;
    case EBADF: SetLastError(kErrorInvalidHandle); break;
    default: SetLastError(kErrorGenFailure); break;
  }
}

// False (with the error set) for a null or empty path.
bool ToNative(const char16_t* path, std::string& out) {
  if (path == nullptr || path[0] == u'\0') {
    SetLastError(path == nullptr ? kErrorInvalidParameter : kErrorPathNotFound);
    return false;
  }
  out = WideToAnsi(path);
  return true;
}

// Follows symbolic links, so a link whose target is gone counts as missing.
bool Stat(const char16_t* path, struct stat& st) {
  std::string native;
  if (!ToNative(path, native)) return false;
  if (::stat(native.c_str(), &st) != 0) {
    SetErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace

std::u16string GetCurrentDirectory() {
  std::vector<char> buf(PATH_MAX);
  // Only ERANGE is worth another try with a doubled buffer; with a PATH_MAX of 4096 the eighth try
  // has 4096 * 128 = 524288 bytes.
  for (int tries = 0; tries < 8; ++tries) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return AnsiToWide(buf.data());
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  SetErrorFromErrno(errno);
  return std::u16string();
}

bool SetCurrentDirectory(const char16_t* path) {
  std::string native;
  if (!ToNative(path, native)) return false;
  if (::chdir(native.c_str()) != 0) {
    SetErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool PathFileExists(const char16_t* path) {
  struct stat st;
  return Stat(path, st);
}

bool PathIsDirectory(const char16_t* path) {
  struct stat st;
  // For an existing path that is no folder this is false without setting the last error.
  return Stat(path, st) && S_ISDIR(st.st_mode);
}

bool CreateDirectory(const char16_t* path) {
  std::string native;
  if (!ToNative(path, native)) return false;
  if (::mkdir(native.c_str(), 0777) != 0) {
    SetErrorFromErrno(errno);
    return false;
  }
  return true;
}

std::FILE* OpenFile(const char16_t* path, const char* mode) {
  std::string native;
  if (mode == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (!ToNative(path, native)) return nullptr;
  std::FILE* f = std::fopen(native.c_str(), mode);
  if (f == nullptr) {
    SetErrorFromErrno(errno);
    return nullptr;
  }
  // fopen opens folders for reading; Windows refuses them.
  struct stat st;
  // Asks the open stream, not the path, so the answer holds even if the path is replaced
  // meanwhile.
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  return f;
}

std::int64_t ReadFileAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t size) {
  // The offset is checked first so that INT64_MAX - offset cannot wrap; at offset INT64_MAX - 10,
  // a size of 10 passes and 11 is refused.
  if (file == nullptr || (buffer == nullptr && size > 0) || offset > static_cast<std::uint64_t>(INT64_MAX) ||
      size > static_cast<std::size_t>(INT64_MAX - offset)) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  const int fd = ::fileno(file);
  auto* at = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    // May return less than asked: 100 bytes at offset 50 of a 120-byte file give 70, then 0 at the
    // end, so the result is 70.
    const ssize_t n = ::pread(fd, at + done, size - done, static_cast<off_t>(offset + done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      SetErrorFromErrno(errno);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t FileSize(std::FILE* file) {
  if (file == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  const off_t pos = ::ftello(file);
  if (pos < 0 || ::fseeko(file, 0, SEEK_END) != 0) {
    SetErrorFromErrno(errno);
    return -1;
  }
  const off_t size = ::ftello(file);
  // Saved because the seek back may overwrite errno.
  const int err = errno;
  ::fseeko(file, pos, SEEK_SET);
  if (size < 0) {
    SetErrorFromErrno(err);
    return -1;
  }
  return static_cast<std::int64_t>(size);
}

char16_t PathSeparator() { return u'/'; }

}  // namespace sys
