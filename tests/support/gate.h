// A one-way gate between test threads: Wait blocks until Open (or the bound).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vxtest {

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait(std::uint32_t realMs = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> guard(mu_);
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vxtest
