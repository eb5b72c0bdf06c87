// OXA_STORE: one image sent framed (load address, length, image, checksum).
// The two label words are not interpreted.
#include "script/directives.h"
#include "script/script_words.h"
#include "transfer/image_reader.h"

int oxa_store_string_parsing(const char16_t* pLine, const char16_t* pConfigFolder, CommandRecord* pCmdList,
                             int* pnWriteIndex, ScriptContext* pCtx) {
  if (pLine == nullptr || pCmdList == nullptr || pnWriteIndex == nullptr || pCtx == nullptr) return -1;
  CommandRecord* record = ScriptRecord(pCmdList, *pnWriteIndex, pCtx);
  if (record == nullptr) return -1;
  record->dwDelay = 0;

  WordReader words(pLine);
  std::u16string_view word;
  if (!words.Next(&word) || !words.Next(&word)) return Reject(pCtx, u"the label words are missing.");
  if (!words.Next(&word)) return Reject(pCtx, u"the time-out is missing.");
  std::uint32_t timeout = 0;
  if (ParseNumber(word, &timeout) != 0) return Reject(pCtx, u"a number is longer than 255 bytes.");
  record->dwTimeout = timeout;
  if (!words.Next(&word)) return 0;
  std::uint32_t delay = 0;
  if (ParseNumber(word, &delay) != 0) return Reject(pCtx, u"a number is longer than 255 bytes.");
  record->dwDelay = delay;

  // Without a file word the record has no image and the board's run stops at it.
  if (!words.Next(&word)) return 0;
  std::u16string name;
  if (!GetQuotedToken(word, &name)) return Reject(pCtx, u"the file name is only double quotes.");
  std::uint64_t size = 0;
  if (ConfigFileCheck(&name, record, pConfigFolder, &size, pCtx) != 0) return -1;
  if (size > kMaxFramedImageSize) return RejectOversizeImage(name, pCtx);
  return 0;
}
