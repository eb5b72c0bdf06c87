// Holds the simulated bus's notifier inside its next notice, so that a test
// decides when notices go out: WaitHeld returns once the notifier is held, and
// it goes on at Release (or after `realMs`, or when the hold ends). Later
// notices queue behind the held one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/sim_bus.h"
#include "tests/support/gate.h"

namespace vxtest {

class NoticeHold {
 public:
  NoticeHold(sim::SimBus& bus, std::uint32_t realMs) : bus_(bus), state_(std::make_shared<State>()) {
    // The notifier may still be leaving the observer as the hold ends: it keeps the state alive.
    bus.SetNoticeObserver([state = state_, realMs](const sim::Notice&) {
      if (!state->first.exchange(false)) return;
      state->held.Open();
      state->release.Wait(realMs);
    });
  }
  ~NoticeHold() {
    Release();
    bus_.SetNoticeObserver(nullptr);
  }
  NoticeHold(const NoticeHold&) = delete;
  NoticeHold& operator=(const NoticeHold&) = delete;

  bool WaitHeld(std::uint32_t realMs) { return state_->held.Wait(realMs); }
  void Release() { state_->release.Open(); }

 private:
  struct State {
    std::atomic<bool> first{true};
    Gate held, release;
  };
  sim::SimBus& bus_;
  std::shared_ptr<State> state_;
};

}  // namespace vxtest
