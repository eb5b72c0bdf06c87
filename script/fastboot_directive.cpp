// OXA_FASTBOOT: a line in the manner of the host tool's command line becomes
// the fastboot protocol commands themselves, one record per command.
//
// The byte counts are what the boards expect: most texts go out with their
// terminating zero, "erase:cache" without it and the reboot text with two. A
// flash is the whole sequence: partition type, largest download, "download:"
// with the size, the image, "flash:". The image record is filled before the
// download record because the download text carries the image's size.
//
// Several sub-commands on one line each get their own records, one after the
// other, inside the records the counter reserved for the line.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/sys.h"
#include "script/directives.h"
#include "script/script_words.h"

namespace {

struct TextRecord {
  std::uint32_t dwDataSize;
  std::uint32_t dwDelay;
  std::uint32_t bReadResponse;
};

// Fills record `index` as a fastboot text; the text's length is checked first.
int FillText(CommandRecord* pCmdList, int index, const std::string& text, const TextRecord& shape,
             std::uint32_t dwTimeout, ScriptContext* pCtx) {
  if (text.size() > kCommandTextBytes) return Reject(pCtx, u"the command text is longer than 511 bytes.");
  CommandRecord* record = ScriptRecord(pCmdList, index, pCtx);
  if (record == nullptr) return -1;
  if (SetRecordPayload(record, text, shape.dwDataSize, pCtx) != 0) return -1;
  record->dwFlags = CMDF_FASTBOOT;
  record->dwDelay = shape.dwDelay;
  record->bReadResponse = shape.bReadResponse;
  record->dwTimeout = dwTimeout;
  return 0;
}

std::uint32_t WithZero(const std::string& text) { return static_cast<std::uint32_t>(text.size() + 1); }

// Reads the time-out word (required) into *pdwTimeout, preset 0.
int ReadTimeout(WordReader* words, std::uint32_t* pdwTimeout, ScriptContext* pCtx) {
  std::u16string_view word;
  *pdwTimeout = 0;
  if (!words->Next(&word)) return Reject(pCtx, u"the time-out is missing.");
  if (ParseNumber(word, pdwTimeout) != 0) return Reject(pCtx, u"a number is longer than 255 bytes.");
  return 0;
}

bool IsSubcommand(std::u16string_view word) {
  for (const char16_t* name : {u"getvar", u"erase", u"-w", u"flash", u"devices", u"reboot"}) {
    if (WordIs(word, name)) return true;
  }
  return false;
}

int Getvar(WordReader* words, CommandRecord* pCmdList, int i, ScriptContext* pCtx) {
  std::u16string_view variable;
  if (!words->Next(&variable)) return Reject(pCtx, u"getvar needs version, serialno or product.");
  std::string text;
  TextRecord shape{};
  if (WordIs(variable, u"version")) {
    text = "getvar:version";
    shape = {15, 0, 0};
  } else if (WordIs(variable, u"serialno")) {
    text = "getvar:serialno";
    shape = {16, 10, 0};
  } else if (WordIs(variable, u"product")) {
    text = "getvar:product";
    shape = {15, 10, 0};
  } else {
    return Reject(pCtx, u"getvar needs version, serialno or product.");
  }
  std::uint32_t timeout = 0;
  if (ReadTimeout(words, &timeout, pCtx) != 0) return -1;
  return FillText(pCmdList, i, text, shape, timeout, pCtx);
}

int Erase(WordReader* words, CommandRecord* pCmdList, int i, ScriptContext* pCtx) {
  std::u16string_view partition;
  if (!words->Next(&partition)) return Reject(pCtx, u"the partition is missing.");
  std::uint32_t timeout = 0;
  if (ReadTimeout(words, &timeout, pCtx) != 0) return -1;
  const std::string text = "erase:" + sys::WideToAnsi(partition);
  return FillText(pCmdList, i, text, {WithZero(text), 10, 0}, timeout, pCtx);
}

int Wipe(WordReader* words, CommandRecord* pCmdList, int* pnWriteIndex, ScriptContext* pCtx) {
  std::uint32_t timeout = 0;
  if (ReadTimeout(words, &timeout, pCtx) != 0) return -1;
  const int i = *pnWriteIndex;
  if (ScriptRecord(pCmdList, i + 1, pCtx) == nullptr) return -1;
  if (FillText(pCmdList, i, "erase:userdata", {15, 10, 0}, timeout, pCtx) != 0) return -1;
  *pnWriteIndex = i + 1;
  return FillText(pCmdList, i + 1, "erase:cache", {11, 0, 0}, timeout, pCtx);
}

int Devices(WordReader* words, CommandRecord* pCmdList, int i, ScriptContext* pCtx) {
  std::uint32_t timeout = 0;
  if (ReadTimeout(words, &timeout, pCtx) != 0) return -1;
  return FillText(pCmdList, i, "devices", {8, 10, 0}, timeout, pCtx);
}

// The word keeps the script's case and goes out with two zero bytes. A number
// word right after it is its time-out; a bare reboot waits
// kRebootTimeoutSeconds, so that its text always has time to be written.
int Reboot(std::u16string_view word, WordReader* words, CommandRecord* pCmdList, int i, ScriptContext* pCtx) {
  std::uint32_t timeout = kRebootTimeoutSeconds;
  std::u16string_view next;
  if (words->Peek(&next) && !IsSubcommand(next) && next[0] >= u'0' && next[0] <= u'9') {
    words->Next(&next);
    if (ParseNumber(next, &timeout) != 0) return Reject(pCtx, u"a number is longer than 255 bytes.");
  }
  const std::string text = sys::WideToAnsi(word);
  return FillText(pCmdList, i, text, {static_cast<std::uint32_t>(text.size() + 2), 10, 0}, timeout, pCtx);
}

int Flash(WordReader* words, const char16_t* pConfigFolder, CommandRecord* pCmdList, int* pnWriteIndex,
          ScriptContext* pCtx) {
  std::u16string_view partitionWord;
  if (!words->Next(&partitionWord)) return Reject(pCtx, u"the partition is missing.");
  const std::string partition = sys::WideToAnsi(partitionWord);
  if (partition.size() > kPartitionBytes) return Reject(pCtx, u"the partition name is longer than 127 bytes.");
  std::uint32_t timeout = 0;
  if (ReadTimeout(words, &timeout, pCtx) != 0) return -1;

  const int i = *pnWriteIndex;
  if (ScriptRecord(pCmdList, i + 4, pCtx) == nullptr) return -1;
  const std::string partitionType = "getvar:partition-type:" + partition;
  if (FillText(pCmdList, i, partitionType, {WithZero(partitionType), 1000, 1}, timeout, pCtx) != 0) return -1;
  *pnWriteIndex = i + 1;
  if (FillText(pCmdList, i + 1, "getvar:max-download-size", {25, 1000, 1}, timeout, pCtx) != 0) return -1;

  // The image: taken as written, double quotes included.
  *pnWriteIndex = i + 3;
  std::u16string_view fileWord;
  if (!words->Next(&fileWord)) return Reject(pCtx, u"the file name is missing.");
  std::u16string path(fileWord);
  std::uint64_t size = 0;
  CommandRecord* image = &pCmdList[i + 3];
  if (ConfigFileCheck(&path, image, pConfigFolder, &size, pCtx) != 0) return -1;
  image->dwFlags = CMDF_FASTBOOT | CMDF_FILE;
  image->dwDelay = 500;
  image->bReadResponse = 1;
  image->dwTimeout = timeout;

  *pnWriteIndex = i + 2;
  // An image of 4 GiB or more cannot be announced whole; the worker sends it
  // in pieces, or refuses it when the board tells no limit to cut it to.
  char download[32] = {};
  std::snprintf(download, sizeof download, "download:%08llx", static_cast<unsigned long long>(size));
  if (FillText(pCmdList, i + 2, download, {std::max(18u, WithZero(download)), 1000, 1}, timeout, pCtx) != 0)
    return -1;

  *pnWriteIndex = i + 4;
  const std::string flash = "flash:" + partition;
  return FillText(pCmdList, i + 4, flash, {WithZero(flash), 300, 1}, timeout, pCtx);
}

int Subcommand(std::u16string_view word, WordReader* words, const char16_t* pConfigFolder, CommandRecord* pCmdList,
               int* pnWriteIndex, ScriptContext* pCtx) {
  if (WordIs(word, u"getvar")) return Getvar(words, pCmdList, *pnWriteIndex, pCtx);
  if (WordIs(word, u"erase")) return Erase(words, pCmdList, *pnWriteIndex, pCtx);
  if (WordIs(word, u"-w")) return Wipe(words, pCmdList, pnWriteIndex, pCtx);
  if (WordIs(word, u"flash")) return Flash(words, pConfigFolder, pCmdList, pnWriteIndex, pCtx);
  if (WordIs(word, u"devices")) return Devices(words, pCmdList, *pnWriteIndex, pCtx);
  if (WordIs(word, u"reboot")) return Reboot(word, words, pCmdList, *pnWriteIndex, pCtx);
  return Reject(pCtx, u"unknown sub-command %s.", std::u16string(word).c_str());
}

}  // namespace

int oxa_fastboot_string_parsing(const char16_t* pLine, const char16_t* pConfigFolder, CommandRecord* pCmdList,
                                int* pnWriteIndex, ScriptContext* pCtx) {
  if (pLine == nullptr || pCmdList == nullptr || pnWriteIndex == nullptr || pCtx == nullptr) return -1;
  WordReader words(pLine);
  std::u16string_view word;
  if (!words.Next(&word)) return Reject(pCtx, u"no sub-command after the directive.");
  for (bool first = true;; first = false) {
    if (!first) ++*pnWriteIndex;
    if (Subcommand(word, &words, pConfigFolder, pCmdList, pnWriteIndex, pCtx) != 0) return -1;
    if (!words.Next(&word)) return 0;
  }
}
