// Transfers on the simulated bus: requests are queued to their board's link
// thread, which completes them later (board_link.cpp); a caller that passes no
// OVERLAPPED waits in the call, as synchronous I/O does.
#include <algorithm>
#include <cstring>

#include "sim/sim_bus_impl.h"

namespace sim {

// Carries a transfer from the caller's call to its completion. Live checks the handle, Submit puts
// the request into its board's queue and wakes the link thread, and Finish takes it out again and
// passes on the result. `requests` owns each request while the queues hold bare pointers; Finish
// frees an overlapped one, Submit one it waited for. The waits here sleep on `changed` with `mu`
// released, so each completion must signal it.
HandleState* SimBus::Impl::Live(sys::Handle device, std::uint32_t* error) {
  auto it = handles.find(device);
  if (it == handles.end()) {
    *error = sys::kErrorInvalidHandle;
    return nullptr;
  }
  if (it->second.dead || stopping) {
    *error = sys::kErrorDeviceNotConnected;
    return nullptr;
  }
  return &it->second;
}

bool SimBus::Impl::Submit(std::unique_lock<std::mutex>& lock, std::unique_ptr<Request> request,
                          std::uint32_t* transferred) {
  Request* r = request.get();
  BoardSlot& b = *Board(r->board);
  r->thread = sys::CurrentThreadId();
  r->submittedMs = SimNowMs();
  if (r->ov != nullptr) {
    r->ov->Internal = kStatusPending;
    r->ov->InternalHigh = 0;
  }
  requests[r] = std::move(request);
  switch (r->kind) {
    case Request::Kind::kWrite: b.writes.push_back(r); break;
    case Request::Kind::kRead: b.reads.push_back(r); break;
    case Request::Kind::kDeviceInfo: b.infos.push_back(r); break;
  }
  sys::SetEvent(b.wake);
  // For overlapped I/O this false is the normal start: the caller sees kErrorIoPending and
  // collects the result later. `mu` has been held since the queuing, so `r` cannot have been
  // finished and freed yet.
  if (r->ov != nullptr) {
    if (transferred != nullptr) *transferred = 0;
    sys::SetLastError(sys::kErrorIoPending);
    return false;
  }
  changed.wait(lock, [r] { return r->done; });
  // Copied before the erase, which frees `r`. The byte count is passed on for failed transfers
  // too.
  const std::uint32_t error = r->error;
  if (transferred != nullptr) *transferred = r->transferred;
  requests.erase(r);
  if (error != 0) {
    sys::SetLastError(error);
    return false;
  }
  return true;
}

void SimBus::Impl::Finish(Request* r, std::uint32_t transferred, std::uint32_t error) {
  BoardSlot& b = *Board(r->board);
  for (auto* queue : {&b.writes, &b.reads, &b.infos}) {
    auto it = std::find(queue->begin(), queue->end(), r);
    if (it != queue->end()) queue->erase(it);
  }
  sys::SetEvent(b.wake);
  if (r->ov != nullptr) {
    // The event is signalled under the lock: a caller that sees the result can
    // close its event without the bus still signalling it.
    r->ov->InternalHigh = transferred;
    r->ov->Internal = error;
    if (sys::IsHeld(r->ov->hEvent)) sys::SetEvent(r->ov->hEvent);
    // Frees `r`, so callers must not touch it after Finish. A waited-for request stays, as Submit
    // still has to read its result.
    requests.erase(r);
  } else {
    r->transferred = transferred;
    r->error = error;
    r->done = true;
  }
  changed.notify_all();
}

void SimBus::Impl::Cancel(std::unique_lock<std::mutex>& lock, sys::Handle device, std::uint64_t thread) {
  auto it = handles.find(device);
  if (it == handles.end()) return;
  BoardSlot& b = *Board(it->second.board);
  // Searches from the front each time, because Finish and the wait both let the queues change.
  // Matching on the handle spares requests made through a newer handle after the board came back.
  auto next = [&]() -> Request* {
    for (auto* queue : {&b.writes, &b.reads, &b.infos})
      for (Request* r : *queue)
        if (r->handle == device && (thread == 0 || r->thread == thread)) return r;
    return nullptr;
  };
  while (Request* r = next()) {
    if (r->inService) {
      // The link thread is using the caller's buffer; it completes the request itself.
      changed.wait(lock, [&] { return next() != r || !r->inService; });
      continue;
    }
    Finish(r, 0, sys::kErrorGenFailure);
  }
}

namespace {

// Queues a write (from `in`) or a read (into `out`) of `bytes`.
bool QueueTransfer(SimBus::Impl& m, Request::Kind kind, sys::Handle device, const void* in, void* out,
                   std::uint32_t bytes, bus::Overlapped* ov) {
  std::unique_lock<std::mutex> lock(m.mu);
  std::uint32_t error = 0;
  HandleState* h = m.Live(device, &error);
  if (h == nullptr) {
    sys::SetLastError(error);
    return false;
  }
  // Write passes a null `out` and Read a null `in`, so both null means that the caller gave no
  // buffer. The handle was checked first, so its error wins when both are wrong.
  if ((in == nullptr && out == nullptr) || bytes == 0) {
    sys::SetLastError(sys::kErrorInvalidParameter);
    return false;
  }
  auto r = std::make_unique<Request>();
  r->kind = kind;
  r->handle = device;
  r->board = h->board;
  // Only the pointer is kept, not the bytes: the caller's buffer must stay valid until the request
  // completes.
  r->data = static_cast<const std::uint8_t*>(in);
  r->out = static_cast<std::uint8_t*>(out);
  r->bytes = bytes;
  r->ov = ov;
  return m.Submit(lock, std::move(r), nullptr);
}

}  // namespace

bool SimBus::Write(sys::Handle device, const void* data, std::uint32_t bytes, bus::Overlapped* ov) {
  return QueueTransfer(*impl_, Request::Kind::kWrite, device, data, nullptr, bytes, ov);
}

bool SimBus::Read(sys::Handle device, void* buffer, std::uint32_t bytes, bus::Overlapped* ov) {
  return QueueTransfer(*impl_, Request::Kind::kRead, device, nullptr, buffer, bytes, ov);
}

bool SimBus::DeviceIoControl(sys::Handle device, std::uint32_t code, const void* /*in*/,
                             std::uint32_t /*inBytes*/, void* out, std::uint32_t outBytes,
                             std::uint32_t* returned, bus::Overlapped* ov) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  if (returned != nullptr) *returned = 0;
  std::uint32_t error = 0;
  HandleState* h = impl_->Live(device, &error);
  if (h == nullptr) {
    sys::SetLastError(error);
    return false;
  }
  BoardSlot& b = *impl_->Board(h->board);
  if (code == bus::IOCTL_GET_COMPORT_NAME) {
    // The driver keeps the name: answered at once, without the board.
    const auto need = static_cast<std::uint32_t>((b.config.comPort.size() + 1) * sizeof(char16_t));
    // In bytes with the terminator: a name of 4 units needs 10.
    if (out == nullptr || outBytes < need) {
      sys::SetLastError(sys::kErrorInsufficientBuffer);
      return false;
    }
    std::memcpy(out, b.config.comPort.c_str(), need);
    if (returned != nullptr) *returned = need;
    // Finished on the spot, yet the OVERLAPPED is filled in and its event signalled, so a caller
    // that waits on it anyway gets the same answer.
    if (ov != nullptr) {
      ov->Internal = 0;
      ov->InternalHigh = need;
      if (sys::IsHeld(ov->hEvent)) sys::SetEvent(ov->hEvent);
    }
    return true;
  }
  if (code != bus::IOCTL_GET_DEVICE_INFO) {
    sys::SetLastError(kErrorInvalidFunction);
    return false;
  }
  if (out == nullptr || outBytes < 4) {
    sys::SetLastError(sys::kErrorInsufficientBuffer);
    return false;
  }
  auto r = std::make_unique<Request>();
  r->kind = Request::Kind::kDeviceInfo;
  r->handle = device;
  r->board = h->board;
  r->out = static_cast<std::uint8_t*>(out);
  r->bytes = outBytes;
  r->ov = ov;
  // With an OVERLAPPED, `returned` stays 0 and the count comes from GetOverlappedResult.
  return impl_->Submit(lock, std::move(r), returned);
}

bool SimBus::GetOverlappedResult(sys::Handle /*device*/, bus::Overlapped* ov, std::uint32_t* transferred,
                                 bool wait) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  if (transferred != nullptr) *transferred = 0;
  if (ov == nullptr) {
    sys::SetLastError(sys::kErrorInvalidParameter);
    return false;
  }
  // The state is read from the OVERLAPPED alone, so a result can still be fetched after its handle
  // was closed.
  if (ov->Internal == kStatusPending) {
    if (!wait) {
      sys::SetLastError(sys::kErrorIoIncomplete);
      return false;
    }
    impl_->changed.wait(lock, [ov] { return ov->Internal != kStatusPending; });
  }
  // Set before the error test, so a failed transfer reports its byte count too.
  if (transferred != nullptr) *transferred = static_cast<std::uint32_t>(ov->InternalHigh);
  if (ov->Internal != 0) {
    sys::SetLastError(static_cast<std::uint32_t>(ov->Internal));
    return false;
  }
  return true;
}

bool SimBus::CancelIo(sys::Handle device) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // A handle whose board has left is still in the map, so the call succeeds for it, as it does
  // when there is nothing to cancel.
  if (impl_->handles.find(device) == impl_->handles.end()) {
    sys::SetLastError(sys::kErrorInvalidHandle);
    return false;
  }
  // Limited to the calling thread's own requests, where Close passes 0 to take them all. It
  // returns once they have completed, including one that was in service.
  impl_->Cancel(lock, device, sys::CurrentThreadId());
  return true;
}

}  // namespace sim
