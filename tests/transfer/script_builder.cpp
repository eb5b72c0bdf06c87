/*
 * Builds lists of command records in memory for the worker tests. The directive methods end in
 * Add, which appends one zeroed record with its own heap copy of the payload; the caller then sets
 * time-out, delay and response fields through the returned reference. Methods return the builder,
 * so calls chain, and the order of calls is the order and the index of the records. The builder
 * owns the payload blocks until it is destroyed, while Copy hands out a separate list for a
 * worker.
 */
#include "tests/transfer/script_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "transfer/device_packet.h"

namespace vxtest {

// The records hold raw pointers, so destroying the vector would not release the payloads. A record
// without payload holds null, which free accepts.
ScriptBuilder::~ScriptBuilder() {
  for (CommandRecord& rec : records_) std::free(rec.pData);
}

// The returned reference is valid only until the next Add, because push_back may move the records.
// Callers must finish one record's fields before they add another. A size of 0 leaves the payload
// pointer null.
CommandRecord& ScriptBuilder::Add(std::uint32_t flags, const void* payload, std::uint32_t size) {
  CommandRecord rec{};
  rec.dwFlags = flags;
  if (size > 0) {
    // The extra byte stays zero and is not counted in dwDataSize, so a text payload is terminated
    // even when its size leaves the terminator out.
    rec.pData = static_cast<std::uint8_t*>(std::calloc(size + 1, 1));
    std::memcpy(rec.pData, payload, size);
    rec.dwDataSize = size;
  }
  records_.push_back(rec);
  return records_.back();
}

namespace {
// Counts the terminating null that c_str() supplies: "a.bin" gives 6.
std::uint32_t PathSize(const std::string& path) { return static_cast<std::uint32_t>(path.size() + 1); }
}  // namespace

ScriptBuilder& ScriptBuilder::Store(const std::string& path, std::uint32_t timeout, std::uint32_t delay) {
  CommandRecord& rec = Add(0x90, path.c_str(), PathSize(path));
  rec.dwTimeout = timeout;
  rec.dwDelay = delay;
  return *this;
}

ScriptBuilder& ScriptBuilder::Wait() {
  Add(CMDF_WAIT, nullptr, 0);
  return *this;
}

namespace {
DevicePacket Packet(std::uint8_t command) {
  DevicePacket p{};
  p.bCommand = command;
  return p;
}
}  // namespace

ScriptBuilder& ScriptBuilder::PlainPacket(std::uint8_t command, std::uint32_t readResponse, std::uint32_t timeout,
                                          std::uint32_t delay) {
  const DevicePacket p = Packet(command);
  CommandRecord& rec = Add(0x40, &p, sizeof p);
  rec.bReadResponse = readResponse;
  rec.dwTimeout = timeout;
  rec.dwDelay = delay;
  return *this;
}

ScriptBuilder& ScriptBuilder::Getstate(std::uint32_t timeout, std::uint32_t delay) {
  return PlainPacket(OXA_GETSTATE, 1, timeout, delay);
}

ScriptBuilder& ScriptBuilder::Devinfo(std::uint32_t timeout, std::uint32_t delay) {
  return PlainPacket(OXA_DEVINFO, 1, timeout, delay);
}

ScriptBuilder& ScriptBuilder::RebootPacket(std::uint32_t timeout, std::uint32_t delay) {
  return PlainPacket(OXA_REBOOT, 0, timeout, delay);
}

ScriptBuilder& ScriptBuilder::PacketWithImage(const DevicePacket& packet, const std::string& path,
                                              std::uint32_t timeout, std::uint32_t delay) {
  // This record must be complete before the image record is added, since that Add may move it. The
  // skip mark lets the worker pass over the image when the board refuses the packet.
  CommandRecord& rec = Add(0x41, &packet, sizeof packet);
  rec.bReadResponse = 1;
  rec.dwSkipOnError = 1;
  rec.dwTimeout = timeout;
  rec.dwDelay = delay;
  CommandRecord& image = Add(0x50, path.c_str(), PathSize(path));
  image.bReadResponse = 1;
  image.dwTimeout = timeout;
  image.dwDelay = delay;
  return *this;
}

ScriptBuilder& ScriptBuilder::Dnload(std::uint8_t storage, std::uint8_t partition, std::uint32_t address,
                                     const std::string& path, std::uint32_t timeout, std::uint32_t delay,
                                     std::int64_t announced) {
  DevicePacket p = Packet(OXA_DNLOAD);
  p.qwAddress = address;
  p.bStorageType = storage;
  // For other storage types the partition argument is ignored and both fields stay zero.
  if (storage == STORAGE_EMMC || storage == STORAGE_UFS) {
    p.bPartitionCount = 1;
    p.bPartition = partition;
  }
  // The size is fixed while the script is built, so a file changed later no longer agrees with it.
  // A negative value selects the file's size; 0 counts as given.
  p.qwImageSize = static_cast<std::uint64_t>(announced >= 0 ? announced : FileBytes(path));
  return PacketWithImage(p, path, timeout, delay);
}

ScriptBuilder& ScriptBuilder::StorePacket(const std::string& path, std::uint32_t timeout, std::uint32_t delay) {
  DevicePacket p = Packet(OXA_STORE);
  p.qwImageSize = static_cast<std::uint64_t>(FileBytes(path));
  return PacketWithImage(p, path, timeout, delay);
}

ScriptBuilder& ScriptBuilder::Fastboot(const std::string& text, std::uint32_t dataSize, std::uint32_t delay,
                                       std::uint32_t readResponse, std::uint32_t timeout) {
  // The buffer covers the longer of the two lengths, so neither the copy of the text nor Add's
  // read of dataSize bytes runs past it. "reboot" with size 8 becomes six letters and two zeros.
  std::vector<char> payload(std::max<std::size_t>(dataSize, text.size()), '\0');
  std::memcpy(payload.data(), text.data(), text.size());
  CommandRecord& rec = Add(CMDF_FASTBOOT, payload.data(), dataSize);
  rec.dwDelay = delay;
  rec.bReadResponse = readResponse;
  rec.dwTimeout = timeout;
  return *this;
}

ScriptBuilder& ScriptBuilder::GetvarVersion(std::uint32_t timeout) {
  return Fastboot("getvar:version", 15, 0, 0, timeout);
}

ScriptBuilder& ScriptBuilder::Flash(const std::string& partition, const std::string& path, std::uint32_t timeout,
                                    std::int64_t announced) {
  // One call adds five records: partition type, size limit, download, image and flash. In a fresh
  // script they have the indexes 0 to 4, which the tests' expected outcomes count on.
  const std::string type = "getvar:partition-type:" + partition;
  Fastboot(type, static_cast<std::uint32_t>(type.size() + 1), 1000, 1, timeout);
  Fastboot("getvar:max-download-size", 25, 1000, 1, timeout);
  char download[32];
  // 4000 bytes give "download:00000fa0": 17 characters and the terminator make the 18 passed
  // below.
  std::snprintf(download, sizeof download, "download:%08x",
                static_cast<unsigned>(announced >= 0 ? announced : FileBytes(path)));
  Fastboot(download, 18, 1000, 1, timeout);
  CommandRecord& image = Add(CMDF_FASTBOOT | CMDF_FILE, path.c_str(), PathSize(path));
  image.dwDelay = 500;
  image.bReadResponse = 1;
  image.dwTimeout = timeout;
  const std::string flash = "flash:" + partition;
  return Fastboot(flash, static_cast<std::uint32_t>(flash.size() + 1), 300, 1, timeout);
}

ScriptBuilder& ScriptBuilder::Erase(const std::string& partition, std::uint32_t timeout) {
  const std::string text = "erase:" + partition;
  return Fastboot(text, static_cast<std::uint32_t>(text.size() + 1), 10, 0, timeout);
}

ScriptBuilder& ScriptBuilder::Devices(std::uint32_t timeout) { return Fastboot("devices", 8, 10, 0, timeout); }

ScriptBuilder& ScriptBuilder::FastbootReboot(std::uint32_t timeout) {
  return Fastboot("reboot", 8, 10, 0, timeout);
}

ScriptBuilder& ScriptBuilder::Record(const CommandRecord& fields, const std::vector<std::uint8_t>& payload) {
  CommandRecord& rec = Add(fields.dwFlags, payload.data(), static_cast<std::uint32_t>(payload.size()));
  // Assigning the fields overwrites the whole record, so the pointer and size of the builder's own
  // block are saved first and put back afterwards.
  std::uint8_t* data = rec.pData;
  const std::uint32_t size = rec.dwDataSize;
  rec = fields;
  rec.pData = data;
  rec.dwDataSize = size;
  return *this;
}

CommandRecord* ScriptBuilder::Copy(std::uint64_t* sizeBytes) const {
  const auto bytes = static_cast<std::int32_t>(records_.size() * sizeof(CommandRecord));
  CommandRecord* copy = nullptr;
  // On failure the caller gets null and a size of 0, so pointer and size agree. The size covers
  // the record array, not the payloads.
  if (CopyCommandList(records_.data(), &copy, bytes) != 0) copy = nullptr;
  *sizeBytes = copy != nullptr ? static_cast<std::uint64_t>(bytes) : 0;
  return copy;
}

std::int64_t FileBytes(const std::string& path) {
  std::error_code ec;
  // The overload with an error code reports a missing file through ec instead of throwing.
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace vxtest
