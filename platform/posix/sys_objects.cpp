// Events, threads and the waits on them.
//
// A handle is a number from a registry of live objects, never a pointer, so a
// call with a closed or unknown handle fails with kErrorInvalidHandle instead of
// touching freed memory, and a stale handle never names a newer object. Objects
// are counted: a wait holds its objects, so closing a handle while another
// thread waits on it does not pull the object away; a thread holds its own
// object until it ends, so closing a thread's handle does not stop the thread.
//
// All objects share one lock. Each waiting or sleeping thread has a condition
// variable of its own and is listed with the objects it waits for: an event
// set or a thread ended wakes only the threads waiting for that object, a
// change of the clock's speed wakes every waiter and sleeper, and each woken
// thread checks its own objects again (immune to spurious wake-ups). Waking
// everyone on every change would make each completed transfer of one board
// wake the threads of all the others, and line them all up on the lock.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/sys_system.h"
#include "platform/posix/sys_objects.h"
#include "platform/sys.h"

namespace sys {
namespace {

constexpr std::uint32_t kMaxWaitObjects = 64;  // MAXIMUM_WAIT_OBJECTS

enum class Kind { Event, Thread };

// A thread in a wait or a sleep.
struct Waiter {
  std::condition_variable cv;
};

struct Object {
  Kind kind = Kind::Event;
  bool manualReset = true;
  bool signalled = false;
  int refs = 1;                // the handle's own reference
  std::uint64_t threadId = 0;  // for threads: set by the thread when it starts
  std::vector<Waiter*> waiters;  // threads waiting for it now
};

struct Registry {
  std::mutex lock;
  std::vector<Waiter*> waiting;  // every waiter and sleeper: the clock's speed may change
  std::unordered_map<std::uintptr_t, Object*> live;
  std::uintptr_t nextId = 0x100;
};

Registry& Reg() {
  static Registry* reg = new Registry;  // outlives every detached thread
  return *reg;
}

Handle Register(Registry& r, Object* obj) {
  const std::uintptr_t id = r.nextId;
  r.nextId += 4;
  r.live.emplace(id, obj);
  return reinterpret_cast<Handle>(id);
}

// Caller holds the lock.
Object* Find(Registry& r, Handle h) {
  if (!IsHeld(h)) return nullptr;
  auto it = r.live.find(reinterpret_cast<std::uintptr_t>(h));
  return it == r.live.end() ? nullptr : it->second;
}

// Caller holds the lock.
void Unlist(std::vector<Waiter*>& list, Waiter* w) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == w) {
      list.erase(it);
      return;
    }
  }
}

// Caller holds the lock.
void WakeWaiters(const Object* obj) {
  for (Waiter* w : obj->waiters) w->cv.notify_one();
}

// Caller holds the lock.
void Release(Object* obj) {
  if (--obj->refs == 0) delete obj;
}

// Caller holds the lock. Consumes the signal of an auto-reset event.
bool TryAcquire(Object* obj) {
  if (!obj->signalled) return false;
  if (obj->kind == Kind::Event && !obj->manualReset) obj->signalled = false;
  return true;
}

bool SetEventState(Handle h, bool signalled) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  Object* obj = Find(r, h);
  if (obj == nullptr || obj->kind != Kind::Event) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  obj->signalled = signalled;
  if (signalled) WakeWaiters(obj);
  return true;
}

thread_local std::uint64_t t_threadId = 0;
std::atomic<std::uint64_t> g_nextThreadId{1};

struct ThreadStart {
  ThreadProc proc;
  void* param;
  Object* obj;
};

void* ThreadMain(void* arg) {
  ThreadStart start = *static_cast<ThreadStart*>(arg);
  delete static_cast<ThreadStart*>(arg);
  Registry& r = Reg();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    start.obj->threadId = CurrentThreadId();
  }
  start.proc(start.param);
  std::lock_guard<std::mutex> guard(r.lock);
  start.obj->signalled = true;
  WakeWaiters(start.obj);
  Release(start.obj);
  return nullptr;
}

}  // namespace

std::size_t LiveHandleCount() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.live.size();
}

Handle CreateEvent(bool manualReset, bool initiallySignalled) {
  Object* obj = new (std::nothrow) Object;
  if (obj == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  obj->kind = Kind::Event;
  obj->manualReset = manualReset;
  obj->signalled = initiallySignalled;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  return Register(r, obj);
}

bool SetEvent(Handle event) { return SetEventState(event, true); }
bool ResetEvent(Handle event) { return SetEventState(event, false); }

namespace {

// Waits until one of the objects is signalled, or (unless `forever`) until the
// sys clock reads `deadline`. The condition variable's timed wait runs on the
// monotonic clock to an absolute time, so a wait ends just after its deadline;
// the loop makes sure it never ends before it.
std::uint32_t WaitObjects(const Handle* handles, std::uint32_t count, bool forever, double deadline) {
  if (handles == nullptr || count == 0 || count > kMaxWaitObjects) {
    SetLastError(kErrorInvalidParameter);
    return kWaitFailed;
  }
  Registry& r = Reg();
  std::unique_lock<std::mutex> lock(r.lock);
  Object* objs[kMaxWaitObjects];
  for (std::uint32_t i = 0; i < count; ++i) {
    objs[i] = Find(r, handles[i]);
    if (objs[i] == nullptr) {
      SetLastError(kErrorInvalidHandle);
      return kWaitFailed;
    }
  }
  Waiter self;
  r.waiting.push_back(&self);
  for (std::uint32_t i = 0; i < count; ++i) {
    ++objs[i]->refs;
    objs[i]->waiters.push_back(&self);
  }

  std::uint32_t result = kWaitTimeout;
  for (;;) {
    bool done = false;
    for (std::uint32_t i = 0; i < count && !done; ++i) {
      if (TryAcquire(objs[i])) {
        result = kWaitObject0 + i;
        done = true;
      }
    }
    if (done) break;
    if (forever) {
      self.cv.wait(lock);
      continue;
    }
    const auto left = detail::RealTimeUntil(deadline);
    if (left <= detail::RealClock::duration::zero()) break;
    self.cv.wait_for(lock, left);
  }
  Unlist(r.waiting, &self);
  for (std::uint32_t i = 0; i < count; ++i) {
    Unlist(objs[i]->waiters, &self);
    Release(objs[i]);
  }
  return result;
}

}  // namespace

std::uint32_t WaitForSingleObject(Handle h, std::uint32_t ms) {
  return WaitForMultipleObjects(&h, 1, ms);
}

std::uint32_t WaitForMultipleObjects(const Handle* handles, std::uint32_t count,
                                     std::uint32_t ms) {
  const bool forever = ms == kInfinite;
  return WaitObjects(handles, count, forever, forever ? 0.0 : detail::SysNowMs() + ms);
}

std::uint32_t WaitForSingleObjectUntil(Handle h, double deadlineMs) {
  return WaitObjects(&h, 1, false, deadlineMs);
}

bool CloseHandle(Handle h) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  Object* obj = Find(r, h);
  if (obj == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  r.live.erase(reinterpret_cast<std::uintptr_t>(h));
  Release(obj);
  return true;
}

Handle CreateThread(ThreadProc proc, void* param) {
  if (proc == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  Object* obj = new (std::nothrow) Object;
  ThreadStart* start = new (std::nothrow) ThreadStart{proc, param, obj};
  if (obj == nullptr || start == nullptr) {
    delete obj;
    delete start;
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  obj->kind = Kind::Thread;
  obj->refs = 2;  // the handle and the running thread

  Registry& r = Reg();
  Handle h;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    h = Register(r, obj);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, ThreadMain, start);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete start;
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.erase(reinterpret_cast<std::uintptr_t>(h));
    delete obj;  // no thread started and the handle was never handed out: nobody else holds it
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  return h;
}

bool IsCurrentThread(Handle thread) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  Object* obj = Find(r, thread);
  return obj != nullptr && obj->kind == Kind::Thread && obj->threadId == CurrentThreadId();
}

std::uint64_t CurrentThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return t_threadId;
}

namespace posix {

void NotifyClockChanged() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  for (Waiter* w : r.waiting) w->cv.notify_one();
}

void SleepOnClock(std::uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  Registry& r = Reg();
  std::unique_lock<std::mutex> lock(r.lock);
  Waiter self;
  r.waiting.push_back(&self);
  if (ms == kInfinite) {
    for (;;) self.cv.wait(lock);
  }
  const double deadline = detail::SysNowMs() + ms;
  for (;;) {
    const auto left = detail::RealTimeUntil(deadline);
    if (left <= detail::RealClock::duration::zero()) break;
    self.cv.wait_for(lock, left);
  }
  Unlist(r.waiting, &self);
}

}  // namespace posix
}  // namespace sys
