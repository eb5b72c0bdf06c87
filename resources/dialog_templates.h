// The dialog templates and strings of the program as data, for platforms that
// build their dialogs themselves (the headless model). The Windows build
// compiles the same templates from Velastro.rc; the two must stay alike.
//
// Positions and sizes are dialog units; styles are the system's bit values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace res {

// Window and control style bits used by the templates.
constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
constexpr std::uint32_t WS_BORDER = 0x00800000u;
constexpr std::uint32_t WS_VSCROLL = 0x00200000u;
constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
constexpr std::uint32_t WS_GROUP = 0x00020000u;
constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
constexpr std::uint32_t DS_MODALFRAME = 0x80u;
constexpr std::uint32_t DS_SETFONT = 0x40u;
constexpr std::uint32_t DS_FIXEDSYS = 0x08u;
constexpr std::uint32_t DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;
constexpr std::uint32_t WS_EX_CLIENTEDGE = 0x00000200u;
constexpr std::uint32_t WS_EX_STATICEDGE = 0x00020000u;
constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000u;
constexpr std::uint32_t LVS_REPORT = 0x0001u;
constexpr std::uint32_t LVS_SHOWSELALWAYS = 0x0008u;
constexpr std::uint32_t LVS_ALIGNLEFT = 0x0800u;
constexpr std::uint32_t SS_LEFT = 0x0000u;
constexpr std::uint32_t SS_ICON = 0x0003u;
constexpr std::uint32_t SS_NOPREFIX = 0x0080u;
constexpr std::uint32_t SS_SUNKEN = 0x1000u;
constexpr std::uint32_t SS_WORDELLIPSIS = 0xC000u;
constexpr std::uint32_t ES_MULTILINE = 0x0004u;
constexpr std::uint32_t ES_AUTOVSCROLL = 0x0040u;
constexpr std::uint32_t ES_READONLY = 0x0800u;
constexpr std::uint32_t BS_PUSHBUTTON = 0x0u;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x1u;
constexpr std::uint32_t BS_AUTOCHECKBOX = 0x3u;

constexpr std::uint16_t FW_NORMAL = 400;
constexpr std::uint8_t DEFAULT_CHARSET = 1;
constexpr std::uint8_t HANGUL_CHARSET = 129;

constexpr int IDC_STATIC = -1;

enum class ControlKind { ListView, Static, Icon, PushButton, DefPushButton, Edit, AutoCheckBox };

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char16_t* text;  // for an icon: none (see iconId)
  int iconId;            // icon resource of an icon control, else 0
  std::int16_t x, y, cx, cy;
  std::uint32_t style;  // besides WS_CHILD | WS_VISIBLE
  std::uint32_t exStyle;
};

struct DialogTemplate {
  int id;
  const char16_t* caption;
  const char16_t* fontFace;
  std::uint16_t pointSize;
  std::uint16_t weight;
  std::uint8_t charset;
  std::int16_t cx, cy;
  std::uint32_t style;
  std::uint32_t exStyle;
  const ControlTemplate* controls;  // in template (tab) order
  std::size_t controlCount;
};

// The template of a dialog resource, or null.
const DialogTemplate* FindDialogTemplate(int id);
// A string-table entry, or null when there is none.
const char16_t* FindString(int id);

}  // namespace res
