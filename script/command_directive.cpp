// OXA_COMMAND: one 512-byte vendor packet, and for dnload and store the raw
// image that follows it in the next record. The time-out and the delay are
// preset to 1000 s and 10 ms.
#include "script/directives.h"
#include "script/script_words.h"
#include "transfer/device_packet.h"

namespace {

constexpr std::uint32_t kCommandTimeout = 1000;
constexpr std::uint32_t kCommandDelay = 10;

// Turns a failed ParseNumber into a rejected line with its reason noted, so the callers only pass
// the -1 on.
int ReadNumber(std::u16string_view word, std::uint32_t* pdwValue, ScriptContext* pCtx) {
  if (ParseNumber(word, pdwValue) != 0) return Reject(pCtx, u"a number is longer than 255 bytes.");
  return 0;
}

// The time-out and the delay after a file word, by position: the first word
// after it is the time-out, the second the delay. A word with ";" keeps its
// preset and keeps its place, so in "; 5" the 5 is the delay.
int ReadTimeoutAndDelay(WordReader* words, std::uint32_t* pdwTimeout, std::uint32_t* pdwDelay, ScriptContext* pCtx) {
  std::u16string_view word;
  // The numbers are written straight to their targets, so a missing word leaves the preset: after
  // "30" alone the time-out is 30 and the delay still 10.
  for (std::uint32_t* target : {pdwTimeout, pdwDelay}) {
    if (!words->Next(&word)) break;
    // A ";" anywhere in the word counts, so "30;" leaves the time-out at 1000 as well.
    if (word.find(u';') != std::u16string_view::npos) continue;
    if (ReadNumber(word, target, pCtx) != 0) return -1;
  }
  return 0;
}

// Makes the record the owner of the packet, which ReleaseCommandList later frees through pData.
// The record must not hold a payload yet, because pData is replaced without a free.
void FillPacket(CommandRecord* record, DevicePacket* packet, std::uint32_t dwFlags, std::uint32_t bReadResponse,
                std::uint32_t dwSkipOnError, std::uint32_t dwTimeout, std::uint32_t dwDelay) {
  record->dwFlags = dwFlags;
  record->pData = reinterpret_cast<std::uint8_t*>(packet);
  record->dwDataSize = sizeof(DevicePacket);
  record->bReadResponse = bReadResponse;
  record->dwSkipOnError = dwSkipOnError;
  record->dwTimeout = dwTimeout;
  record->dwDelay = dwDelay;
}

// getstate, devinfo, reboot: a packet alone; further words are ignored.
int SimplePacket(std::uint8_t bCommand, WordReader* words, CommandRecord* pCmdList, int i, ScriptContext* pCtx) {
  std::uint32_t timeout = kCommandTimeout;
  std::uint32_t delay = kCommandDelay;
  std::u16string_view word;
  // Both numbers are optional, but the delay can only follow a time-out. Unlike
  // ReadTimeoutAndDelay, a word with ";" is not passed over here but goes to ParseNumber.
  if (words->Next(&word) && ReadNumber(word, &timeout, pCtx) != 0) return -1;
  if (words->Next(&word) && ReadNumber(word, &delay, pCtx) != 0) return -1;
  CommandRecord* record = ScriptRecord(pCmdList, i, pCtx);
  if (record == nullptr) return -1;
  // Allocated only after the words and the record have passed, so a rejected line leaves no packet
  // without an owner.
  DevicePacket* packet = NewDevicePacket(bCommand);
  if (packet == nullptr) return Reject(pCtx, u"out of memory.");
  // reboot reads no response, the other two read one. Nothing is skipped on an error, as no image
  // record belongs to these packets.
  FillPacket(record, packet, CMDF_PACKET, bCommand == OXA_REBOOT ? 0 : 1, 0, timeout, delay);
  return 0;
}

// The file word of dnload and store and the numbers after it.
struct ImageWords {
  // Holds the script's word first; ConfigFileCheck replaces it with the path at which the file was
  // found.
  std::u16string name;
  std::uint32_t timeout = kCommandTimeout;
  std::uint32_t delay = kCommandDelay;
};

// Only the file name is required. Without numbers the time-out and the delay keep the values
// ImageWords starts with.
int ReadImageWords(WordReader* words, ImageWords* image, ScriptContext* pCtx) {
  std::u16string_view word;
  if (!words->Next(&word)) return Reject(pCtx, u"the file name is missing.");
  if (!GetQuotedToken(word, &image->name)) return Reject(pCtx, u"the file name is only double quotes.");
  return ReadTimeoutAndDelay(words, &image->timeout, &image->delay, pCtx);
}

// The packet goes into record i and the image into record i + 1; the packet's
// image size is set once the image is measured.
int FillPacketAndImage(DevicePacket* packet, ImageWords* words, const char16_t* pConfigFolder,
                       CommandRecord* pCmdList, int* pnWriteIndex, ScriptContext* pCtx) {
  const int i = *pnWriteIndex;
  // The skip count of 1 makes a refused packet pass over its image record. The packet is attached
  // before the file is looked up, so it already has an owner if that fails.
  FillPacket(&pCmdList[i], packet, CMDF_PACKET | CMDF_WITH_DATA, 1, 1, words->timeout, words->delay);
  *pnWriteIndex = i + 1;
  // Indexed without a check here, so the caller must have called HasTwoRecords for this write
  // index.
  CommandRecord* image = &pCmdList[i + 1];
  std::uint64_t size = 0;
  if (ConfigFileCheck(&words->name, image, pConfigFolder, &size, pCtx) != 0) return -1;
  // For a compressed image this is the decoded size, not the size of the file on disk.
  packet->qwImageSize = size;
  // ConfigFileCheck has set only pData and dwDataSize; the flags, response, delay and time-out of
  // the image record are set here, with the same two numbers as the packet.
  image->dwFlags = CMDF_PACKET | CMDF_FILE;
  image->bReadResponse = 1;
  image->dwDelay = words->delay;
  image->dwTimeout = words->timeout;
  return 0;
}

// Checks both records through ScriptRecord, so a line with too few reserved records is rejected
// with a reason before a packet is allocated.
bool HasTwoRecords(CommandRecord* pCmdList, int i, ScriptContext* pCtx) {
  return ScriptRecord(pCmdList, i, pCtx) != nullptr && ScriptRecord(pCmdList, i + 1, pCtx) != nullptr;
}

// Compares the word with LUN0 to LUN7, so "LUN3" gives 3. Any other word, such as "LUN8", is not
// rejected but gives 0, the same as "LUN0".
std::uint8_t UfsUnit(std::u16string_view word) {
  for (char16_t unit = u'0'; unit <= u'7'; ++unit) {
    const char16_t name[] = {u'L', u'U', u'N', unit, 0};
    if (WordIs(word, name)) return static_cast<std::uint8_t>(unit - u'0');
  }
  return 0;
}

// Reads the words strictly by position: storage, partition (emmc and ufs only), address, file,
// time-out, delay. "ufs LUN3 4096 a.img 30" gives unit 3, address 4096, a time-out of 30 s and the
// preset delay of 10 ms.
int Dnload(WordReader* words, const char16_t* pConfigFolder, CommandRecord* pCmdList, int* pnWriteIndex,
           ScriptContext* pCtx) {
  std::u16string_view word;
  // The copy adds the terminating zero that GetStorageType needs and a view of the line lacks.
  const std::u16string storageWord = words->Next(&word) ? std::u16string(word) : std::u16string();
  const std::uint8_t storage = GetStorageType(storageWord.c_str());
  std::uint8_t partition = 0;
  // With emmc or ufs the next word is taken as the partition whatever it holds. If it is left out,
  // the address is used up in its place and the file word is read as the address.
  if (storage == STORAGE_EMMC || storage == STORAGE_UFS) {
    if (words->Next(&word)) {
      // Any word but "user" selects the boot partition.
      if (storage == STORAGE_EMMC) partition = WordIs(word, u"user") ? EMMC_PARTITION_USER : EMMC_PARTITION_BOOT;
      else partition = UfsUnit(word);
    }
  }
  if (!words->Next(&word)) return Reject(pCtx, u"the address is missing.");
  std::uint32_t address = 0;
  if (ReadNumber(word, &address, pCtx) != 0) return -1;
  ImageWords image;
  if (ReadImageWords(words, &image, pCtx) != 0 || !HasTwoRecords(pCmdList, *pnWriteIndex, pCtx)) return -1;
  DevicePacket* packet = NewDnloadPacket(address, storage, partition);
  if (packet == nullptr) return Reject(pCtx, u"out of memory.");
  return FillPacketAndImage(packet, &image, pConfigFolder, pCmdList, pnWriteIndex, pCtx);
}

int Store(WordReader* words, const char16_t* pConfigFolder, CommandRecord* pCmdList, int* pnWriteIndex,
          ScriptContext* pCtx) {
  // The two label words are stepped over without keeping their text. Both must be there, because
  // the file word is found by its position after them.
  if (!words->Next(nullptr)) return Reject(pCtx, u"the label words are missing.");
  if (!words->Next(nullptr)) return Reject(pCtx, u"the second label word is missing.");
  ImageWords image;
  if (ReadImageWords(words, &image, pCtx) != 0 || !HasTwoRecords(pCmdList, *pnWriteIndex, pCtx)) return -1;
  // The load address goes into the packet as the worker sends it.
  DevicePacket* packet = NewDevicePacket(OXA_STORE);
  if (packet == nullptr) return Reject(pCtx, u"out of memory.");
  return FillPacketAndImage(packet, &image, pConfigFolder, pCmdList, pnWriteIndex, pCtx);
}

}  // namespace

// An unknown word is no error: Dnload goes on with STORAGE_UNKNOWN and then expects the address
// right after it, with no partition word.
std::uint8_t GetStorageType(const char16_t* pWord) {
  if (pWord == nullptr) return STORAGE_UNKNOWN;
  if (WordIs(pWord, u"emmc")) return STORAGE_EMMC;
  if (WordIs(pWord, u"mmc_card")) return STORAGE_MMC_CARD;
  if (WordIs(pWord, u"ufs")) return STORAGE_UFS;
  return STORAGE_UNKNOWN;
}

int oxa_command_string_parsing(const char16_t* pLine, const char16_t* pConfigFolder, CommandRecord* pCmdList,
                               int* pnWriteIndex, ScriptContext* pCtx) {
  if (pLine == nullptr || pCmdList == nullptr || pnWriteIndex == nullptr || pCtx == nullptr) return -1;
  WordReader words(pLine);
  std::u16string_view word;
  if (!words.Next(&word)) return Reject(pCtx, u"no sub-command after the directive.");
  // The one-record commands get the index by value. dnload and store get the pointer, since they
  // leave the index on their second record.
  if (WordIs(word, u"getstate")) return SimplePacket(OXA_GETSTATE, &words, pCmdList, *pnWriteIndex, pCtx);
  if (WordIs(word, u"devinfo")) return SimplePacket(OXA_DEVINFO, &words, pCmdList, *pnWriteIndex, pCtx);
  if (WordIs(word, u"reboot")) return SimplePacket(OXA_REBOOT, &words, pCmdList, *pnWriteIndex, pCtx);
  if (WordIs(word, u"dnload")) return Dnload(&words, pConfigFolder, pCmdList, pnWriteIndex, pCtx);
  if (WordIs(word, u"store")) return Store(&words, pConfigFolder, pCmdList, pnWriteIndex, pCtx);
  // The word is a view into the line, so it is copied to get a terminating zero for %s.
  return Reject(pCtx, u"unknown sub-command %s.", std::u16string(word).c_str());
}
