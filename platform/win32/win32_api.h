// The Win32 headers, for the files of this folder only.
//
// The seams name their calls after the Win32 functions they stand for
// (sys::CreateEvent, ui::MessageBox, Bus::RegisterDeviceNotification ...), and
// several of those names are macros in the system headers. Include the seam
// headers first, then this one: it undoes the macros that would rename our
// functions, so the code here calls the W functions by their full names.
// The seams' constants (ui::WM_DESTROY, bus::SPDRP_LOCATION_PATHS ...) are
// macros too once this is included; code here uses the system's names.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <dbt.h>
#include <objbase.h>
#include <setupapi.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <winioctl.h>

#undef CreateEvent
#undef OutputDebugString
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef CreateDirectory
#undef PathFileExists
#undef PathIsDirectory
#undef PostMessage
#undef SendMessage
#undef MessageBox
#undef LoadString
#undef GetDlgItemText
#undef SetDlgItemText
#undef RegisterDeviceNotification

namespace win32 {

// The system's wide strings are our UTF-16 strings.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");
inline const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* W(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
inline const char16_t* U(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
inline char16_t* U(wchar_t* s) { return reinterpret_cast<char16_t*>(s); }

}  // namespace win32
