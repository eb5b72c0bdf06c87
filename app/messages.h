// The messages other threads post to the main dialog. Every buffer a
// message carries is allocated by the poster (malloc/calloc) and freed once by
// the dialog's handler, on every path.
#pragma once

#include "platform/ui.h"

// wParam: zero-terminated UTF-16 log line. lParam: 0.
constexpr std::uint32_t WM_ADD_LOG_STRING = ui::WM_USER + 11;
// wParam: UTF-16 location-info text (the row key). lParam: two doubles, done and total.
constexpr std::uint32_t WM_LISTCTRL_PROGRESS = ui::WM_USER + 12;
// wParam: UTF-16 port name (the row key). lParam: 0, or the posting worker's
// slot index + 1 so that its own row goes first.
constexpr std::uint32_t WM_DELETE_LISTCTRL_ITEM = ui::WM_USER + 13;
// Ours: a board whose slot a launch met while port naming was still filling it
// is listed now. wParam: the slot index. lParam: 0. The launch is made up for
// that slot, so Start pressed while a new row shows never passes its board by.
constexpr std::uint32_t WM_LAUNCH_LISTED_SLOT = ui::WM_USER + 14;
// Ours: the driver's answer to an arrival's naming, made off the dialog's
// thread. wParam: the naming's record, freed by the dialog. lParam: 0.
constexpr std::uint32_t WM_PORT_NAMED = ui::WM_USER + 15;
// Ours: a worker has released its slot. wParam, lParam: 0. Once no worker is
// left, the run's decoded copies of compressed images are removed.
constexpr std::uint32_t WM_WORKER_ENDED = ui::WM_USER + 16;

// The main dialog's window; set once in OnInitDialog before any other thread starts.
extern ui::Hwnd g_hMainWnd;
