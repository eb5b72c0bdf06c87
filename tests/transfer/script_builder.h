// Command lists for worker tests, built record by record as the script
// directives build them (the same kinds, payloads, sizes, delays and
// time-outs), without going through a script file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/command_record.h"
#include "transfer/device_packet.h"

namespace vxtest {

class ScriptBuilder {
 public:
  ScriptBuilder() = default;
  ~ScriptBuilder();
  ScriptBuilder(const ScriptBuilder&) = delete;
  ScriptBuilder& operator=(const ScriptBuilder&) = delete;

  // OXA_STORE a b <timeout> <delay> <path>: a framed image.
  ScriptBuilder& Store(const std::string& path, std::uint32_t timeout = 30, std::uint32_t delay = 0);
  // OXA_WAIT.
  ScriptBuilder& Wait();
  // OXA_COMMAND getstate / devinfo / reboot.
  ScriptBuilder& Getstate(std::uint32_t timeout = 1000, std::uint32_t delay = 10);
  ScriptBuilder& Devinfo(std::uint32_t timeout = 1000, std::uint32_t delay = 10);
  ScriptBuilder& RebootPacket(std::uint32_t timeout = 1000, std::uint32_t delay = 10);
  // OXA_COMMAND dnload <storage> [<partition>] <address> <path>: packet and raw image;
  // the announced size is the file's size now (or `announced` when given).
  ScriptBuilder& Dnload(std::uint8_t storage, std::uint8_t partition, std::uint32_t address,
                        const std::string& path, std::uint32_t timeout = 1000, std::uint32_t delay = 10,
                        std::int64_t announced = -1);
  // OXA_COMMAND store a b <path>: a store packet and raw image.
  ScriptBuilder& StorePacket(const std::string& path, std::uint32_t timeout = 1000, std::uint32_t delay = 10);
  // OXA_FASTBOOT: one text record with the directive's size, delay and response flag.
  ScriptBuilder& Fastboot(const std::string& text, std::uint32_t dataSize, std::uint32_t delay,
                          std::uint32_t readResponse, std::uint32_t timeout);
  ScriptBuilder& GetvarVersion(std::uint32_t timeout = 5);
  // The download announces the file's size now, or `announced` when given (a compressed image's decoded size).
  ScriptBuilder& Flash(const std::string& partition, const std::string& path, std::uint32_t timeout = 30,
                       std::int64_t announced = -1);
  ScriptBuilder& Erase(const std::string& partition, std::uint32_t timeout = 30);
  ScriptBuilder& Devices(std::uint32_t timeout = 5);
  ScriptBuilder& FastbootReboot(std::uint32_t timeout = 5);
  // Any record; `payload` is copied into a heap block of its own.
  ScriptBuilder& Record(const CommandRecord& fields, const std::vector<std::uint8_t>& payload);

  std::size_t Count() const { return records_.size(); }
  const CommandRecord& At(std::size_t i) const { return records_[i]; }
  CommandRecord& At(std::size_t i) { return records_[i]; }
  // A deep copy for a slot, as the launch makes one (null for an empty list).
  CommandRecord* Copy(std::uint64_t* sizeBytes) const;

 private:
  CommandRecord& Add(std::uint32_t flags, const void* payload, std::uint32_t size);
  ScriptBuilder& PlainPacket(std::uint8_t command, std::uint32_t readResponse, std::uint32_t timeout,
                             std::uint32_t delay);
  ScriptBuilder& PacketWithImage(const DevicePacket& packet, const std::string& path, std::uint32_t timeout,
                                 std::uint32_t delay);

  std::vector<CommandRecord> records_;
};

// Size of a file in bytes, or -1.
std::int64_t FileBytes(const std::string& path);

}  // namespace vxtest
