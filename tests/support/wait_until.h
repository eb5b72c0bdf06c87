// Polls a condition every millisecond until it holds or the real-time bound passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace vxtest {

template <typename Pred>
bool WaitUntil(Pred pred, std::uint32_t realMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vxtest
