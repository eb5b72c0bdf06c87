// A board's link: the thread that carries its transfers and runs the board.
//
// Timing: a transfer starts when the link is free and takes the board's
// per-transfer latency plus its bytes at the link rate; the thread sleeps on
// the sys clock until the next completion is due (or something changes), so a
// fast test clock speeds it up and nothing spins. The sleep keeps the fraction
// of the millisecond: a completion is signalled when it is due, not up to a
// millisecond later, which would be the simulator's cost and not the host's.
//
// A write is fed to the board's stage machine outside the bus lock (images are
// large); the request is marked in service meanwhile so that a cancel waits
// for it instead of letting the caller free the buffer under the board. A real
// board takes the bytes in while they cross, so the machine's own work (the
// running hash, the frame sum) is started that long before the transfer's end,
// and the completion still waits for the end. Reads and device-info requests
// are small and served under the lock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "sim/sim_bus_impl.h"

namespace sim {
namespace {

constexpr double kNever = 1e300;

bool IsWriteFault(FaultKind kind) {
  return kind == FaultKind::kUnplug || kind == FaultKind::kStall || kind == FaultKind::kZeroBytes;
}

bool IsReplyFault(const Fault& f) {
  return f.kind == FaultKind::kShortReply || f.kind == FaultKind::kEmptyReply ||
         f.kind == FaultKind::kGarbageReply ||
         ((f.kind == FaultKind::kStall || f.kind == FaultKind::kZeroBytes) && f.unit == Unit::kReply);
}

bool InStage(const Fault& f, Stage stage) { return f.anyStage || f.stage == stage; }

// Does a written unit of kind `unit` count for `f`?
bool CountsUnit(const Fault& f, Unit unit) {
  if (f.kind == FaultKind::kResponseCode)
    return (f.unit == Unit::kAny && (unit == Unit::kPacket || unit == Unit::kRawImage)) || f.unit == unit;
  if (!IsWriteFault(f.kind) || f.unit == Unit::kReply || f.unit == Unit::kDeviceInfo) return false;
  return f.unit == Unit::kAny || f.unit == unit;
}

std::vector<std::uint8_t> Noise(std::size_t bytes, std::uint64_t seed) {
  std::vector<std::uint8_t> noise(bytes);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  for (auto& byte : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return noise;
}

// The head of one of a board's queues: planned when it gets there, served once
// due (true: look at the board again), else *next learns when it is due.
template <typename Plan, typename Serve>
bool Head(Request* r, double now, double* next, Plan plan, Serve serve) {
  if (!r->planned) plan(r);
  if (r->stall) return false;
  if (now >= r->serveAt) {
    serve(r);
    return true;
  }
  *next = std::min(*next, r->serveAt);
  return false;
}

// Sleeps what is left until `deadline` on the sys clock, below a millisecond:
// nothing else is awaited meanwhile. Windows sleeps in whole milliseconds and
// may take a shorter sleep as none at all, so there it sleeps one, never spins.
void SleepFraction(double deadline) {
  const double left = (deadline - SimNowMs()) / sys::ClockSpeed();
  if (left <= 0) return;
#ifdef _WIN32
  sys::Sleep(1);
#else
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left));
#endif
}

// How long the stage machine took over its last large write, folded into what
// the next write is expected to need; a write is taken up at most kMaxLeadMs
// before its end, so a cancel never waits longer than that for the board.
constexpr std::uint32_t kTimedWriteBytes = 64 * 1024;
constexpr double kMaxLeadMs = 2;

}  // namespace

double SimNowMs() { return sys::ClockMs(); }

std::uint8_t LinkCodes::For(std::uint8_t command, bool afterData) {
  if (board_->codeOverride >= 0 && board_->codeOverrideAfterData == afterData)
    return static_cast<std::uint8_t>(board_->codeOverride);
  const auto& codes = afterData ? board_->config.dataResponseCodes : board_->config.responseCodes;
  auto it = codes.find(command);
  return it == codes.end() ? 0 : it->second;
}

void SimBus::Impl::LinkThread(BoardSlot* b) {
  std::unique_lock<std::mutex> lock(mu);
  while (!stopping) {
    b->cpuMs = sys::ThreadCpuMs();
    const double now = SimNowMs();
    double next = kNever;
    if (!b->present && b->returning) {
      if (now >= b->returnAt) Arrive(*b, b->stage, b->returnPath);
      else next = b->returnAt;
    }
    if (b->present) {
      if (b->machineGeneration != b->generation) NewMachine(*b, now);
      if (!b->writes.empty() &&
          Head(b->writes.front(), now, &next, [&](Request* r) { PlanWrite(*b, r, now); },
               [&](Request* r) { ServeWrite(*b, r, lock); }))
        continue;
      if (!b->reads.empty() && !b->replies.empty() &&
          Head(b->reads.front(), now, &next, [&](Request* r) { PlanRead(*b, r, now); },
               [&](Request* r) { ServeRead(*b, r); }))
        continue;
      if (!b->infos.empty() &&
          Head(b->infos.front(), now, &next, [&](Request* r) { PlanInfo(*b, r, now); },
               [&](Request* r) { ServeInfo(*b, r); }))
        continue;
    }
    const sys::Handle wake = b->wake;
    lock.unlock();
    if (next >= kNever) {
      sys::WaitForSingleObject(wake, sys::kInfinite);
    } else if (next - now >= 1) {
      sys::WaitForSingleObject(wake, static_cast<std::uint32_t>(std::floor(next - now)));
    } else {
      SleepFraction(next);
    }
    lock.lock();
  }
}

void SimBus::Impl::NewMachine(BoardSlot& b, double now) {
  switch (b.stage) {
    case Stage::kBootRom: b.machine = MakeBootRom(b.config, &b.record); break;
    case Stage::kBootLoader: b.machine = MakeBootLoader(b.config, &b.record, &b.codes); break;
    case Stage::kFastboot: b.machine = MakeFastboot(b.config, &b.record); break;
  }
  b.machineGeneration = b.generation;
  b.unitCounted = false;
  b.codeOverride = -1;
  b.linkFreeAt = now;
}

double SimBus::Impl::LinkTime(BoardSlot& b, double now, std::uint64_t bytes) {
  double ms = std::max(now, b.linkFreeAt) + b.config.latencyUs / 1000.0;
  if (b.config.linkBytesPerSecond != 0) ms += static_cast<double>(bytes) * 1000.0 / b.config.linkBytesPerSecond;
  b.linkFreeAt = ms;
  return ms;
}

void SimBus::Impl::StartUnit(BoardSlot& b, Unit unit) {
  ++b.unitSeq;
  b.unitCounted = true;
  b.codeOverride = -1;
  for (std::size_t i = 0; i < b.faults.size(); ++i) {
    FaultState& f = b.faults[i];
    if (f.fired || f.fault.occurrence == Fault::kCumulative || !InStage(f.fault, b.stage) ||
        !CountsUnit(f.fault, unit))
      continue;
    if (f.seen++ != f.fault.occurrence) continue;
    f.targetUnit = b.unitSeq;
    if (f.fault.kind == FaultKind::kResponseCode) {
      b.codeOverride = static_cast<int>(f.fault.value & 0xFF);
      b.codeOverrideAfterData = unit == Unit::kRawImage;
      Fire(b, static_cast<int>(i));
    }
  }
}

void SimBus::Impl::PlanWrite(BoardSlot& b, Request* r, double now) {
  r->planned = true;
  const Expectation e = b.machine->Expecting();
  if (e.offset == 0 && !b.unitCounted) StartUnit(b, e.unit);
  r->deliver = r->bytes;
  for (std::size_t i = 0; i < b.faults.size(); ++i) {
    FaultState& f = b.faults[i];
    if (f.fired || !IsWriteFault(f.fault.kind) || !InStage(f.fault, b.stage) || !CountsUnit(f.fault, e.unit))
      continue;
    const bool cumulative = f.fault.occurrence == Fault::kCumulative;
    if (!cumulative && f.targetUnit != b.unitSeq) continue;
    const std::uint64_t base = cumulative ? f.cumulative : e.offset;  // unit bytes before this write
    const std::uint64_t at = std::max(f.fault.atByte, base);
    const int index = static_cast<int>(i);
    if (at >= base + r->bytes) {
      if (f.fault.kind == FaultKind::kUnplug && !cumulative && r->unplugAtEndFault < 0) r->unplugAtEndFault = index;
      continue;
    }
    switch (f.fault.kind) {
      case FaultKind::kUnplug:
        if (r->cutFault < 0 || at - base < r->deliver) {
          r->deliver = static_cast<std::uint32_t>(at - base);
          r->cutFault = index;
        }
        break;
      case FaultKind::kStall:
        r->stall = true;
        Fire(b, index);
        return;
      case FaultKind::kZeroBytes:
        r->zero = true;
        r->zeroError = f.fault.error;
        r->zeroFault = index;
        break;
      default:
        break;
    }
  }
  // A write is on the link from the moment the host started it, not from the
  // moment this thread got round to it.
  const double started = std::min(now, r->submittedMs);
  const double onLink = std::max(started, b.linkFreeAt);
  const std::uint32_t bytes = r->zero ? 0 : r->deliver;
  r->deadline = LinkTime(b, started, bytes);
  // A margin on the estimate: a machine that is done early waits for the end.
  r->serveAt = std::max(onLink, r->deadline - std::min(kMaxLeadMs, 1.5 * b.receiveMsPerByte * bytes));
}

void SimBus::Impl::ServeWrite(BoardSlot& b, Request* r, std::unique_lock<std::mutex>& lock) {
  TranscriptEntry entry;
  entry.direction = Direction::kToBoard;
  entry.stage = b.stage;
  entry.requested = r->bytes;
  const Expectation e = b.machine->Expecting();
  entry.unit = e.unit;
  if (r->zero) {
    Fire(b, r->zeroFault);
    entry.error = r->zeroError;
    b.record.AddTransfer(entry, nullptr);
    Finish(r, 0, r->zeroError);
    return;
  }

  r->inService = true;
  const std::uint32_t generation = b.generation;
  lock.unlock();
  Effects fx;
  const double received = SimNowMs();
  b.machine->Receive(r->data, r->deliver, r->cutFault < 0, &fx);
  if (r->deliver >= kTimedWriteBytes) {
    const double perByte = (SimNowMs() - received) / r->deliver;
    b.receiveMsPerByte = b.receiveMsPerByte == 0 ? perByte : 0.75 * b.receiveMsPerByte + 0.25 * perByte;
  }
  if (const double left = r->deadline - SimNowMs(); left >= 1) sys::Sleep(static_cast<std::uint32_t>(left));
  SleepFraction(r->deadline);
  lock.lock();
  r->inService = false;
  changed.notify_all();

  b.counters.bytesReceived += r->deliver;
  for (FaultState& f : b.faults)
    if (!f.fired && f.fault.occurrence == Fault::kCumulative && CountsUnit(f.fault, e.unit) &&
        InStage(f.fault, entry.stage))
      f.cumulative += r->deliver;
  entry.crossed = r->deliver;
  const bool leftMeanwhile = b.generation != generation;  // unplugged by a test while it was served
  if (leftMeanwhile || r->cutFault >= 0) {
    entry.error = sys::kErrorGenFailure;
    b.record.AddTransfer(entry, r->data);
    if (!leftMeanwhile) Fire(b, r->cutFault);
    Finish(r, 0, sys::kErrorGenFailure);
    if (!leftMeanwhile) Leave(b);
    return;
  }

  b.counters.framesRefused += fx.framesRefused;
  b.counters.protocolErrors += fx.protocolErrors;
  if (fx.unitEnded) b.unitCounted = false;
  for (Reply& reply : fx.replies) b.replies.push_back(QueuedReply{std::move(reply)});
  entry.transferred = r->bytes;
  b.record.AddTransfer(entry, r->data);
  const int unplugAtEnd = r->unplugAtEndFault;
  Finish(r, r->bytes, 0);
  if (unplugAtEnd >= 0 && fx.unitEnded) {
    Fire(b, unplugAtEnd);  // the whole unit arrived; the board leaves before it answers
    Leave(b);
    return;
  }
  if (fx.leave) Reenumerate(b, fx.leaveTo);
}

void SimBus::Impl::PlanRead(BoardSlot& b, Request* r, double now) {
  r->planned = true;
  QueuedReply& q = b.replies.front();
  if (!q.planned) {
    q.planned = true;
    ++b.replySeq;
    for (std::size_t i = 0; i < b.faults.size() && q.fault < 0; ++i) {
      FaultState& f = b.faults[i];
      if (f.fired || !IsReplyFault(f.fault) || !InStage(f.fault, b.stage)) continue;
      if (f.seen++ == f.fault.occurrence) {
        q.fault = static_cast<int>(i);
        Fire(b, q.fault);
      }
    }
  }
  const Fault* f = q.fault >= 0 ? &b.faults[static_cast<std::size_t>(q.fault)].fault : nullptr;
  if (f != nullptr && f->kind == FaultKind::kStall) {
    r->stall = true;  // the board sits on its reply
    return;
  }
  r->deadline = LinkTime(b, now, q.reply.bytes.size());
  r->serveAt = r->deadline;
}

void SimBus::Impl::ServeRead(BoardSlot& b, Request* r) {
  QueuedReply& q = b.replies.front();
  const Fault* f = q.fault >= 0 ? &b.faults[static_cast<std::size_t>(q.fault)].fault : nullptr;
  TranscriptEntry entry;
  entry.direction = Direction::kFromBoard;
  entry.stage = b.stage;
  entry.unit = Unit::kReply;
  entry.requested = r->bytes;
  if (f != nullptr && f->kind == FaultKind::kZeroBytes) {
    entry.error = f->error;  // the transfer failed; the reply stays with the board for the next read
    q.fault = -1;
    b.record.AddTransfer(entry, nullptr);
    Finish(r, 0, entry.error);
    return;
  }
  std::vector<std::uint8_t> bytes = std::move(q.reply.bytes);
  if (f != nullptr) {
    if (f->kind == FaultKind::kEmptyReply) bytes.clear();
    if (f->kind == FaultKind::kShortReply) bytes.resize(std::min<std::size_t>(bytes.size(), f->value));
    if (f->kind == FaultKind::kGarbageReply) {
      const std::uint64_t seed =
          (std::uint64_t{b.config.noiseSeed} << 32) + b.replySeq + 977u * static_cast<unsigned>(b.id);
      bytes = Noise(f->value, seed);
    }
  }
  const bool handOver = q.reply.handOver;
  const Stage to = q.reply.handOverTo;
  b.replies.pop_front();
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), r->bytes));
  if (n != 0) std::memcpy(r->out, bytes.data(), n);
  entry.crossed = n;
  entry.transferred = n;
  b.record.AddTransfer(entry, bytes.data());
  Finish(r, n, 0);
  if (handOver) Reenumerate(b, to);
}

void SimBus::Impl::PlanInfo(BoardSlot& b, Request* r, double now) {
  r->planned = true;
  for (std::size_t i = 0; i < b.faults.size(); ++i) {
    FaultState& f = b.faults[i];
    const Fault& fault = f.fault;
    if (f.fired || fault.unit != Unit::kDeviceInfo || !InStage(fault, b.stage) ||
        (fault.kind != FaultKind::kStall && fault.kind != FaultKind::kZeroBytes))
      continue;
    if (f.seen++ != fault.occurrence) continue;
    Fire(b, static_cast<int>(i));
    if (fault.kind == FaultKind::kStall) {
      r->stall = true;
      return;
    }
    r->zero = true;
    r->zeroError = fault.error;
  }
  r->deadline = LinkTime(b, now, 0);
  r->serveAt = r->deadline;
}

void SimBus::Impl::ServeInfo(BoardSlot& b, Request* r) {
  if (r->zero) {
    Finish(r, 0, r->zeroError);
    return;
  }
  // Bytes 0-1: the text's length in bytes; the UTF-16 text from byte 2, zero-terminated.
  const std::u16string& text = b.config.deviceInfo;
  const std::size_t units = std::min<std::size_t>(text.size(), (r->bytes - 4) / 2);
  const auto length = static_cast<std::uint16_t>(units * 2);
  r->out[0] = static_cast<std::uint8_t>(length);
  r->out[1] = static_cast<std::uint8_t>(length >> 8);
  for (std::size_t i = 0; i <= units; ++i) {
    const char16_t c = i < units ? text[i] : u'\0';
    r->out[2 + 2 * i] = static_cast<std::uint8_t>(c);
    r->out[3 + 2 * i] = static_cast<std::uint8_t>(c >> 8);
  }
  Finish(r, static_cast<std::uint32_t>(4 + units * 2), 0);
}

}  // namespace sim
