// Resource and control ids of the program's dialogs (shared by the .rc and code).
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_DEVICE_LIST 1000
#define IDC_FILEPATH_STATIC 1002
#define IDC_BROWSE_BUTTON 1003
#define IDC_START_BUTTON 1004
#define IDC_LOG_EDIT 1011
#define IDC_LOGCLEAR_BUTTON 1012
#define IDC_AUTORUN_CHECK 1014

#define IDM_ABOUTBOX 0x0010
