// Inside the simulated bus: its requests, handles and boards, and the threads
// that serve them. One mutex (`mu`) guards everything here except what a
// board's link thread owns alone (marked "link thread"); each board's record
// has a lock of its own, taken after `mu` when both are held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/board_record.h"
#include "sim/sim_bus.h"
#include "sim/stage.h"

namespace sim {

// ov->Internal while a transfer is in flight (STATUS_PENDING); afterwards it
// holds the Win32 error of the completion (0 on success) and InternalHigh the bytes.
constexpr std::uintptr_t kStatusPending = 0x103;
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorInvalidData = 13;

struct Request {
  enum class Kind { kWrite, kRead, kDeviceInfo };
  Kind kind = Kind::kWrite;
  sys::Handle handle = nullptr;
  int board = -1;
  const std::uint8_t* data = nullptr;  // write
  std::uint8_t* out = nullptr;         // read, device info
  std::uint32_t bytes = 0;
  bus::Overlapped* ov = nullptr;       // null: the caller waits in the call
  std::uint64_t thread = 0;            // who started it (CancelIo cancels only its own)
  double submittedMs = 0;              // sys-clock ms when the caller started it

  // The link thread's plan, made when the request reaches the head of its queue.
  bool planned = false;
  double deadline = 0;                 // sys-clock ms of its completion
  double serveAt = 0;                  // sys-clock ms the link thread takes it up (at or before `deadline`)
  bool stall = false;
  bool zero = false;
  std::uint32_t zeroError = 0;
  int zeroFault = -1;
  std::uint32_t deliver = 0;           // write: bytes that reach the board
  int cutFault = -1;                   // write: the board leaves after `deliver` bytes
  int unplugAtEndFault = -1;           // write: the board leaves if the unit ends with it

  bool inService = false;              // the link thread uses the caller's buffer outside `mu`
  bool done = false;                   // a waited-for request has completed
  std::uint32_t transferred = 0;
  std::uint32_t error = 0;
};

struct FaultState {
  Fault fault;
  bool fired = false;
  std::uint32_t seen = 0;        // matching units (replies, re-enumerations) so far
  std::uint64_t targetUnit = 0;  // the unit it hits (board's unit sequence), 0: none yet
  std::uint64_t cumulative = 0;  // kCumulative: bytes of matching units so far
};

struct QueuedReply {
  Reply reply;
  bool planned = false;
  int fault = -1;  // the reply fault that hits it
};

struct HandleState {
  int board = -1;
  bool overlapped = false;
  bool dead = false;  // its board left the bus after the open
};

struct SetEntry {
  std::u16string path;
  std::u16string locationInfo;
  std::vector<std::u16string> locationPaths;
};

class BoardSlot;

// The boot loader's response codes: an injected code for the unit in progress
// first, then the configured ones.
class LinkCodes : public ResponseCodes {
 public:
  explicit LinkCodes(BoardSlot* board) : board_(board) {}
  std::uint8_t For(std::uint8_t command, bool afterData) override;

 private:
  BoardSlot* board_;
};

class BoardSlot {
 public:
  BoardSlot(int id, const BoardConfig& cfg)
      : id(id), config(cfg), record(cfg.keepBytes), path(cfg.path), stage(cfg.startStage), codes(this) {}

  const int id;
  const BoardConfig config;
  BoardRecord record;

  std::u16string path;  // shown on the bus now, or the one it returns under
  bool present = false;
  Stage stage;
  std::uint32_t generation = 0;  // counts arrivals and departures
  sys::Handle open = nullptr;
  std::deque<Request*> writes, reads, infos;
  std::deque<QueuedReply> replies;
  bool returning = false;  // away for a re-enumeration
  double returnAt = 0;
  std::u16string returnPath;
  std::vector<FaultState> faults;
  BoardState counters;     // the counting fields only
  double linkFreeAt = 0;   // sys-clock ms when the link finishes what it carries
  std::uint64_t unitSeq = 0;
  bool unitCounted = false;  // the unit at offset 0 has been counted already
  std::uint64_t replySeq = 0;

  // link thread
  std::unique_ptr<StageMachine> machine;
  std::uint32_t machineGeneration = ~0u;
  int codeOverride = -1;
  bool codeOverrideAfterData = false;
  LinkCodes codes;
  double receiveMsPerByte = 0;  // what the stage machine takes to digest a write, sys-clock ms
  double cpuMs = 0;             // the thread's CPU time as of its last turn (written under `mu`)

  sys::Handle wake = nullptr;  // auto-reset; set on every change the link thread must see
  std::thread thread;
};

struct SimBus::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable changed;  // completions and board changes
  std::condition_variable noticeCv;
  bool stopping = false;

  std::vector<std::unique_ptr<BoardSlot>> boards;
  std::map<sys::Handle, HandleState> handles;
  std::map<bus::DeviceInfoSet, std::vector<SetEntry>> sets;
  std::map<void*, ui::Hwnd> registrations;
  std::map<const Request*, std::unique_ptr<Request>> requests;
  std::uintptr_t nextToken = 0x5B1A0000;

  // A notice goes to the windows registered when its board came or went, as the
  // system's do: a window registered later never hears of it, however late the
  // notifier gets to it. Tokens only grow, so the last one made marks the moment.
  struct QueuedNotice {
    Notice notice;
    std::uintptr_t lastToken = 0;
    double dueMs = 0;  // on the sys clock: not delivered before (kLateNotice)
  };
  std::deque<QueuedNotice> noticeQueue;
  std::vector<Notice> delivered;
  std::uint64_t noticesQueued = 0;
  std::function<void(const Notice&)> observer;
  std::thread notifier;

  // Everything below runs with `mu` held unless it says otherwise.
  void* NewToken() { return reinterpret_cast<void*>(nextToken += 0x10); }
  BoardSlot* Board(int id) const;
  // The handle's state, or null with *error set.
  HandleState* Live(sys::Handle device, std::uint32_t* error);
  // Queues a request and, for a waited-for one, waits for it. Returns the
  // call's result as the driver gives it and sets the last error.
  bool Submit(std::unique_lock<std::mutex>& lock, std::unique_ptr<Request> request,
              std::uint32_t* transferred);
  // Completes a request: out of its queue, result into the OVERLAPPED and its
  // event signalled (or the waiting caller woken).
  void Finish(Request* r, std::uint32_t transferred, std::uint32_t error);
  // Cancels the requests of `device` (of one thread, or all when `thread` is 0),
  // waiting for one the link thread is serving.
  void Cancel(std::unique_lock<std::mutex>& lock, sys::Handle device, std::uint64_t thread);

  void QueueNotice(std::uint32_t event, const BoardSlot& board, double heldMs = 0);
  // How long this arrival's notice is held (a kLateNotice fault), 0 mostly.
  std::uint32_t LateNoticeMs(BoardSlot& b);
  void NotifierThread();

  // The board leaves the bus; its transfers in flight fail.
  void Leave(BoardSlot& b);
  // The board leaves and comes back in `to` after its re-enumeration delay
  // (unless a fault keeps it away or changes its path).
  void Reenumerate(BoardSlot& b, Stage to);
  // How long this open of the board on `path` takes (a kSlowOpen fault), 0 mostly.
  std::uint32_t SlowOpenMs(const char16_t* path);
  void Arrive(BoardSlot& b, Stage stage, const std::u16string& path);

  // The link thread of a board (board_link.cpp); takes `mu` itself.
  void LinkThread(BoardSlot* b);
  void NewMachine(BoardSlot& b, double now);
  void StartUnit(BoardSlot& b, Unit unit);
  void PlanWrite(BoardSlot& b, Request* r, double now);
  void ServeWrite(BoardSlot& b, Request* r, std::unique_lock<std::mutex>& lock);
  void PlanRead(BoardSlot& b, Request* r, double now);
  void ServeRead(BoardSlot& b, Request* r);
  void PlanInfo(BoardSlot& b, Request* r, double now);
  void ServeInfo(BoardSlot& b, Request* r);
  double LinkTime(BoardSlot& b, double now, std::uint64_t bytes);
  void Fire(BoardSlot& b, int fault);
};

double SimNowMs();

}  // namespace sim
