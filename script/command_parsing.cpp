// The dialog's side of the script reader: the script folder it remembers and
// the owner of the reader's box.
#include "app/main_dlg.h"
#include "script/script_reader.h"

int Csample_applicationDlg::CommandParsing(const char16_t* pConfigPath, CommandRecord** ppCmdList,
                                           std::int32_t* pCmdListSize) {
  ScriptOptions options;
  options.hOwner = GetSafeHwnd();
  return ReadCommandScript(pConfigPath, m_strConfigFolder.c_str(), options, ppCmdList, pCmdListSize, nullptr);
}
