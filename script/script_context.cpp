/*
 * Guards access to the record array, notes why a line is rejected, and gives records their text
 * payloads. The functions meet in the ScriptContext: a failed index check or allocation goes
 * through Reject, which stores the reason there. A reason already present is kept, so strReason
 * must be emptied before the next line is read.
 */
#include "script/script_context.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/text.h"

CommandRecord* ScriptRecord(CommandRecord* pCmdList, int index, ScriptContext* pCtx) {
  if (pCmdList == nullptr || pCtx == nullptr || index < 0 || index >= pCtx->nRecordCount) {
    if (pCtx != nullptr) Reject(pCtx, u"no record is reserved for it.");
    return nullptr;
  }
  return &pCmdList[index];
}

int Reject(ScriptContext* pCtx, const char16_t* format, ...) {
  if (pCtx == nullptr || !pCtx->strReason.empty()) return -1;
  char16_t text[kFormatLimit] = {};
  std::va_list args;
  va_start(args, format);
  VFormatW(text, kFormatLimit, format, args);
  va_end(args);
  pCtx->strReason = text;
  return -1;
}

void ScriptMessageBox(ScriptContext* pCtx, bool bOwned, const std::u16string& text) {
  if (pCtx == nullptr) return;
  if (pCtx->pReport != nullptr) pCtx->pReport->messages.push_back({text, kScriptErrorCaption, bOwned});
  if (pCtx->options.bShowBoxes) {
    ui::MessageBox(bOwned ? pCtx->options.hOwner : nullptr, text.c_str(), kScriptErrorCaption, ui::MB_OK);
  }
}

int SetRecordPayload(CommandRecord* pRecord, const std::string& text, std::uint32_t dwDataSize,
                     ScriptContext* pCtx) {
  // "erase:cache" with size 11 gets 12 bytes, "reboot" with size 8 gets 8.
  const std::size_t blockSize = std::max<std::size_t>(text.size() + 1, dwDataSize);
  auto* block = static_cast<std::uint8_t*>(std::calloc(1, blockSize));
  if (block == nullptr) return Reject(pCtx, u"out of memory.");
  std::memcpy(block, text.data(), text.size());
  // Freed only after the new block exists, so a failed allocation leaves the record unchanged.
  std::free(pRecord->pData);
  pRecord->pData = block;
  pRecord->dwDataSize = dwDataSize;
  return 0;
}
