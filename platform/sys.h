// The sys seam: threads, events, waits, sleep, files, local time, debug output.
// Win32 on Windows (platform/win32), POSIX elsewhere (platform/posix). Nothing
// above this header knows which one it runs on.
//
// Every sleep and timed wait goes through one clock. Tests may speed it up
// (SetClockSpeed(50) makes a 1000 ms wait last 20 ms); the product runs at 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace sys {

using Handle = void*;
// INVALID_HANDLE_VALUE.
inline Handle InvalidHandle() { return reinterpret_cast<Handle>(~std::uintptr_t{0}); }
// A handle is held when it is neither null nor the invalid value.
inline bool IsHeld(Handle h) { return h != nullptr && h != InvalidHandle(); }

constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 258;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

// Win32 error codes the program meets.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorNoMoreItems = 259;
constexpr std::uint32_t kErrorOperationAborted = 995;
constexpr std::uint32_t kErrorIoIncomplete = 996;
constexpr std::uint32_t kErrorIoPending = 997;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

// --- events and threads -------------------------------------------------
// Returns a new unnamed event, or null with the error.
Handle CreateEvent(bool manualReset, bool initiallySignalled);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);
// Waits for an event or a thread. Returns kWaitObject0, kWaitTimeout or kWaitFailed.
// `ms` is on the sys clock; kInfinite waits forever.
std::uint32_t WaitForSingleObject(Handle h, std::uint32_t ms);
// Waits for the first of `count` handles; returns kWaitObject0 + index, kWaitTimeout or kWaitFailed.
std::uint32_t WaitForMultipleObjects(const Handle* handles, std::uint32_t count, std::uint32_t ms);
// Closes an event or a thread handle (a thread keeps running). False for a handle not held.
bool CloseHandle(Handle h);

using ThreadProc = std::uint32_t (*)(void* param);
// Starts a thread at once; returns its waitable handle, or null with the error.
Handle CreateThread(ThreadProc proc, void* param);
// True when the caller runs on the thread of `thread`.
bool IsCurrentThread(Handle thread);
std::uint64_t CurrentThreadId();

// Sleeps `ms` on the sys clock.
void Sleep(std::uint32_t ms);
// Waits for `h` until the sys clock reads `deadlineMs` (as ClockMs() tells it),
// to the fraction of a millisecond: never a time-out before it, and as close
// after it as the system's timers allow.
std::uint32_t WaitForSingleObjectUntil(Handle h, double deadlineMs);

// The last error of the calling thread.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);
// The system's own text for an error code ("Access is denied."), without a line end.
std::u16string ErrorText(std::uint32_t error);

// --- clock ----------------------------------------------------------------
// Factor by which sleeps and timed waits run faster than real time (1 = real).
void SetClockSpeed(double factor);
double ClockSpeed();
// Milliseconds on the sys clock since an arbitrary start (scaled like waits).
std::uint64_t TickCountMs();
// The same clock with the fraction of the millisecond kept (the simulated
// link times its transfers with it).
double ClockMs();
// Real milliseconds, unscaled, for measurements.
std::uint64_t RealTimeMs();
// CPU time the calling thread has used so far, in milliseconds (measurements).
double ThreadCpuMs();

struct LocalTime {
  std::uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
// The local wall-clock time with milliseconds (never scaled).
LocalTime GetLocalTime();
// Tests replace the time source; null restores the real clock.
void SetLocalTimeSource(std::function<LocalTime()> source);

// --- debug output -----------------------------------------------------------
// Passes a text to the system's debug output (OutputDebugStringW).
void OutputDebugString(const char16_t* text);
// Tests and the command line observe debug output here; null removes the sink.
// The sink runs on the thread that traced and must be thread-safe.
void SetDebugSink(std::function<void(std::u16string_view)> sink);

// --- diagnostics ------------------------------------------------------------
// Events and thread handles open now (created and not closed). Soak runs
// watch it stay flat. Implemented by the POSIX layer.
std::size_t LiveHandleCount();

// --- memory -----------------------------------------------------------------
// Whole pages straight from the system, zeroed, outside the heap: a large
// buffer that comes and goes with every run goes back to the system when it
// is freed, instead of staying with the allocator. Where the system gives
// huge pages for the asking, a buffer of 2 MB or more is put on them. Null
// when none is left.
void* AllocatePages(std::size_t bytes);
void FreePages(void* pages, std::size_t bytes);
// Gives the heap's free pages back to the system where the system can (after
// a run: the threads that freed them may never allocate again). With the GNU
// C library it trims every arena; under a sanitizer, whose allocator is its
// own, and on Windows it does nothing: the process heap has no such call
// (HeapCompact only merges free blocks and gives nothing back). The big
// buffers come from AllocatePages everywhere, so little is left to return.
void ReturnFreeHeap();

// --- process --------------------------------------------------------------
// Ends the process at once. Tests replace it to observe the call; a replaced
// exit returns to the caller.
void ExitProcess(std::uint32_t code);
void SetExitProcessHook(std::function<void(std::uint32_t)> hook);

// --- power ----------------------------------------------------------------
// Asks the system not to sleep while the calling thread's request stands (on),
// or withdraws it (off); a thread's request also ends with the thread.
void KeepSystemAwake(bool on);
// The threads whose request stands now.
int SystemAwakeRequests();

// --- files and folders ----------------------------------------------------
// The process's current directory, or empty on failure.
std::u16string GetCurrentDirectory();
bool SetCurrentDirectory(const char16_t* path);
bool PathFileExists(const char16_t* path);
bool PathIsDirectory(const char16_t* path);
bool CreateDirectory(const char16_t* path);
// Opens a file with a C mode ("rb", "ab", "wb"); null on failure.
std::FILE* OpenFile(const char16_t* path, const char* mode);
// Reads up to `size` bytes at file offset `offset` straight into `buffer`,
// past the stream's own buffer: returns the bytes read (fewer only at the end
// of the file), or -1 and the error. On Windows a positional read of a
// synchronous handle also moves the file's position, under the stream's
// feet: nothing may mix it with stream reads (fread, fgets) of the same file.
// The image reader reads its files through this call alone.
std::int64_t ReadFileAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t size);
// The size of an open file; -1 on failure.
std::int64_t FileSize(std::FILE* file);
// The folder separator of this system, as the log path joins folders with it.
char16_t PathSeparator();

// --- text in the ANSI code page (UTF-8 on POSIX) ---------------------------
// Converts up to the end of the view or its first zero, whichever comes first;
// invalid input becomes U+FFFD.
std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);
// The same in UTF-8, whatever the code page: the command line's arguments,
// paths and output (on POSIX these are the two above).
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

}  // namespace sys
