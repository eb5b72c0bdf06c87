// A simulated board: what it is (its configuration), the faults it may show,
// and what it keeps of the traffic it received.
//
// A board lives behind the simulated bus (sim/sim_bus.h), one device interface
// per board, and moves through the stages a bench script drives a real board
// through:
//  - boot ROM: takes one framed image (load address, total length, the image,
//    16-bit sum) over as many writes as it needs; a good frame hands over: the
//    board leaves the bus and comes back in the boot loader; a bad frame is
//    dropped silently and the ROM waits for the next one (no hand-over, no reply);
//  - boot loader: 512-byte vendor packets answered with response packets;
//    dnload and store announce an image size and then take exactly that many
//    raw bytes, answered once more; a configurable command (store by default)
//    hands over to fastboot once its last reply has been read; reboot (9) has
//    no reply and re-enumerates;
//  - fastboot: text commands (a command ends at its first zero byte or at the
//    end of the write) answered with OKAY / FAIL / DATA%08x / INFO replies.
// Every re-enumeration is a removal and, after `reenumerateMs`, an arrival on
// the same path (or a fault: never back, back on another path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sys.h"

namespace sim {

enum class Stage : std::uint8_t { kBootRom, kBootLoader, kFastboot };
const char* StageName(Stage stage);  // "boot ROM", "boot loader", "fastboot"

// The load address of the program's framed images and store packets.
constexpr std::uint32_t kLoadAddress = 0x02021400;

// What the board is receiving or sending; faults name the unit they hit.
// A unit is one whole thing the board takes in, however many writes carry it.
enum class Unit : std::uint8_t {
  kAny,              // every unit the board receives (not replies)
  kPacket,           // one 512-byte vendor packet (boot loader)
  kFramedImage,      // one framed image stream (boot ROM)
  kRawImage,         // the raw image after a dnload or store packet (boot loader)
  kFastbootCommand,  // one fastboot command text
  kDownload,         // the data phase of a fastboot download
  kReply,            // one read served with a reply of the board
  kDeviceInfo,       // one IOCTL_GET_DEVICE_INFO request
};
const char* UnitName(Unit unit);

enum class FaultKind : std::uint8_t {
  kUnplug,        // the board leaves the bus once `atByte` bytes of the unit arrived
  kStall,         // the transfer never completes (until cancelled, closed or unplugged)
  kZeroBytes,     // the transfer completes with 0 bytes and `error`; nothing reaches the board
  kShortReply,    // a reply is cut to `value` bytes
  kEmptyReply,    // a reply read completes with 0 bytes and no error; the reply is lost
  kGarbageReply,  // a reply is replaced by `value` bytes of noise
  kResponseCode,  // the response code of a packet (or of the reply after raw image data) is `value`
  kNeverReturn,   // a re-enumeration: the board leaves and never comes back
  kOtherPath,     // a re-enumeration: the board comes back under `otherPath`
                  // (empty: its own path with "_1" before the class part)
  kLateReturn,    // a re-enumeration: the board is away `value` ms instead of reenumerateMs
  kSlowOpen,      // an open of the board succeeds only after `value` ms (a driver still
                  // setting up a device that has just arrived)
  kLateNotice,    // an arrival: the board is on the bus (listed, opened) `value` ms
                  // before its notice goes out; later notices wait behind it
};
const char* FaultKindName(FaultKind kind);

// One fault, fired once. It hits the `occurrence`-th (from 0) unit that matches
// `unit` and `stage`, counted per fault from the moment it was added:
//  - kUnplug, kStall, kZeroBytes: units the board receives (kReply and
//    kDeviceInfo count reads and device-info requests). For a unit carried by
//    several writes, the write that carries stream byte `atByte` of the unit is
//    hit; kUnplug lets exactly `atByte` bytes of the unit reach the board (all
//    of it, completed, when `atByte` >= the unit's length: the board then
//    leaves before it answers). With `occurrence` == kCumulative, kUnplug
//    counts `atByte` over every matching unit together.
//  - kShortReply, kEmptyReply, kGarbageReply: replies (unit is ignored).
//  - kResponseCode: kPacket (the reply to the packet) or kRawImage (the reply
//    after the image data); kAny means either.
//  - kNeverReturn, kOtherPath, kLateReturn: re-enumerations of the board
//    (hand-overs and reboots, not Unplug/Plug by a test); unit and atByte are ignored.
//  - kSlowOpen: opens of the board (on the sys clock; the board may leave meanwhile).
//  - kLateNotice: arrivals of the board (its first plug is the first).
struct Fault {
  static constexpr std::uint32_t kCumulative = 0xFFFFFFFFu;

  FaultKind kind = FaultKind::kUnplug;
  Unit unit = Unit::kAny;
  bool anyStage = true;
  Stage stage = Stage::kBootRom;  // used when anyStage is false
  std::uint32_t occurrence = 0;
  std::uint64_t atByte = 0;
  std::uint32_t value = 0;
  std::uint32_t error = sys::kErrorGenFailure;  // kZeroBytes
  std::u16string otherPath;                     // kOtherPath
};

// Parses the command line's fault text KIND[=VALUE][@STEP] (STEP counts from 1):
// unplug=N (after N bytes; with @STEP within the STEP-th unit, else counted over
// all), stall, zero, short[=N], empty, garbage[=N], resp=CODE, noreturn,
// otherpath[=PATH], late=MS, slowopen=MS, latenotice=MS. STEP counts received
// units (replies for short, empty and garbage; packets and raw images for
// resp; re-enumerations for noreturn, otherpath and late; opens for slowopen;
// arrivals for latenotice); without it the first one is hit. False with *error on a bad text.
bool ParseFault(const std::string& text, Fault* fault, std::string* error);

struct BoardConfig {
  // --- identity on the bus ---
  std::u16string path;  // the interface path, e.g. \\?\USB#VID_1209&PID_0001#SIM0#{8e120c45-...}
  std::u16string comPort;       // the driver's port text (a prefix before COM is allowed)
  std::u16string locationInfo;  // SPDRP_LOCATION_INFORMATION; empty: the property is missing
  std::vector<std::u16string> locationPaths;  // SPDRP_LOCATION_PATHS; empty: missing
  std::u16string deviceInfo;    // the text of IOCTL_GET_DEVICE_INFO

  // --- timing ---
  Stage startStage = Stage::kBootRom;
  std::uint64_t linkBytesPerSecond = 0;  // 0: unlimited
  std::uint32_t latencyUs = 0;           // per transfer, on top of the link time
  std::uint32_t reenumerateMs = 500;     // time away from the bus on a re-enumeration

  // --- boot ROM ---
  std::uint64_t maxFrameBytes = 0xFFFFFFFFull;  // a longer announced frame is refused
  Stage romHandsOverTo = Stage::kBootLoader;

  // --- boot loader ---
  std::map<std::uint8_t, std::uint8_t> responseCodes;      // reply to a packet, by command; default 0
  std::map<std::uint8_t, std::uint8_t> dataResponseCodes;  // reply after dnload/store data; default 0
  int handOverCommand = 8;  // command whose last reply hands over (-1: none)
  Stage loaderHandsOverTo = Stage::kFastboot;
  Stage loaderRebootsTo = Stage::kBootRom;
  std::string devInfoPayload = "SIMAP-0001 rev 1";  // payload of the devinfo reply

  // --- fastboot ---
  std::string version = "0.4";
  std::string serialno;  // empty: taken from the path
  std::string product = "simboard";
  std::map<std::string, std::string> partitions;  // name -> partition type; empty: DefaultPartitions()
  std::uint32_t maxDownloadSize = 0x20000000;
  std::string flashInfo;  // non-empty: an INFO reply with this text comes before a flash's OKAY
  Stage fastbootRebootsTo = Stage::kBootRom;

  // --- records ---
  bool keepBytes = true;  // false: partitions and transcript keep only sizes and hashes

  std::vector<Fault> faults;
  std::uint32_t noiseSeed = 0;  // picks the bytes of garbage replies: the same seed, the same bytes
};

// boot, recovery, dtbo, misc, bootloader: raw; system, vendor, userdata, cache: ext4.
std::map<std::string, std::string> DefaultPartitions();

// A ready configuration for board `index` of a bench: path SIM<index> under the
// driver's interface class, port "\Device\COM<10 + index>", location texts of
// hub port index + 1, fastboot serial "SIM<index>".
BoardConfig MakeBoardConfig(int index);

// A running 64-bit hash of a byte stream, the same however the stream is cut
// into pieces; fast enough to keep up with the link at memory speed.
class StreamHash {
 public:
  void Add(const void* data, std::size_t bytes);
  std::uint64_t Value() const;  // of everything added so far
  std::uint64_t Size() const { return size_; }
  static std::uint64_t Of(const void* data, std::size_t bytes);

 private:
  void Block(const unsigned char* block);  // one 32-byte block into the four lanes

  std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                             0x27D4EB2F165667C5ull};
  unsigned char tail_[32] = {};  // bytes of an unfinished block
  unsigned tailBytes_ = 0;
  std::uint64_t size_ = 0;
};

// Names of what a board stores (keys of its partitions):
// the image of an accepted boot-ROM frame: "rom@02021400" (the frame's load address);
std::string RomImageName(std::uint32_t loadAddress);
// the raw image after a store packet: "store@02021400" (the packet's qwAddress);
std::string StoreImageName(std::uint64_t address);
// the raw image after a dnload packet: "dnload:<storage>:<partition>@<qwAddress>",
// e.g. "dnload:0:1@40000000" (partition "-" when bPartitionCount is 0);
std::string DnloadImageName(std::uint8_t storage, std::uint8_t partitionCount, std::uint8_t partition,
                            std::uint64_t address);
// a fastboot flash: the partition's own name, e.g. "boot".

// Part of a partition too large to hold byte for byte: `length` bytes at
// `offset`, its own bytes, or (when `bytes` is empty) the word `fill` repeated.
struct PartitionRun {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t fill = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const PartitionRun&) const = default;
};

struct PartitionRecord {
  std::vector<std::uint8_t> bytes;  // the stored bytes (empty when not kept)
  // A sparse flash that expands beyond kHeldPartitionBytes: the runs written,
  // in order, neighbours of the same kind joined; bytes between them were
  // never written (hash 0, unknown).
  std::vector<PartitionRun> runs;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;           // StreamHash of the stored bytes
  std::uint32_t writes = 0;         // times it was written (flash, store, frame)
  std::uint32_t erases = 0;         // fastboot erase: bytes cleared, size 0
};

constexpr std::uint64_t kHeldPartitionBytes = std::uint64_t{256} << 20;

// Writes `run` over `runs` (what it covers is replaced), keeping them in
// order and joined; runs written piece by piece compare equal to one run.
void WritePartitionRun(std::vector<PartitionRun>& runs, PartitionRun run);

enum class Direction : std::uint8_t { kToBoard, kFromBoard };

// One transfer as the bus saw it, in the order the board served them.
struct TranscriptEntry {
  Direction direction = Direction::kToBoard;
  Stage stage = Stage::kBootRom;
  Unit unit = Unit::kAny;       // what the bytes were to the board (kReply for reads)
  std::uint32_t requested = 0;    // bytes the host wrote or asked to read
  std::uint32_t crossed = 0;      // bytes that crossed the link (a write cut short by an unplug: its head)
  std::uint32_t transferred = 0;  // bytes the host's completion reported
  std::uint32_t error = 0;        // 0 when the transfer succeeded
  std::vector<std::uint8_t> bytes;  // what crossed the link (empty when not kept)
  std::uint64_t hash = 0;           // StreamHash of what crossed (0 when not kept)
};

// A board's state as tests see it.
struct BoardState {
  bool present = false;           // on the bus now
  Stage stage = Stage::kBootRom;  // the stage it runs now (or returns in)
  std::u16string path;            // the path it shows (or will show) on the bus
  bool open = false;              // a handle is open on it
  std::uint32_t reenumerations = 0;  // hand-overs and reboots so far
  std::uint32_t framesRefused = 0;   // bad frames the boot ROM dropped
  std::uint32_t protocolErrors = 0;  // malformed packets, overruns, bad commands
  std::uint64_t bytesReceived = 0;   // every byte written to it
  std::uint32_t faultsFired = 0;
};

}  // namespace sim
