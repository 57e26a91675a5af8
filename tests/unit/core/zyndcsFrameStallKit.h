// A receiver thread held inside a frame handler on purpose, so that the
// acquisition process has to drop frames the receiver does not take in time
// (or held at a file writer's test seam while the main loop acts).
//
// The frame handler (service interface, receiver thread) calls Pass() for
// each frame it counts; the n-th one (Arm) waits there until the test calls
// Release(). The test learns with WaitHeld() that a frame is held. Every wait
// ends after kPatience at the latest, so a failing test never hangs; no test
// depends on that time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zyndcs_test {

class FrameStall {
 public:
  static constexpr std::chrono::seconds kPatience{30};

  // Holds the n-th frame passed from now on (from 1); 0: none.
  void Arm(int nth) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = nth;
    passed_ = 0;
    held_ = false;
    released_ = false;
  }
  // Receiver thread: returns at once, or once the held frame is released.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (armed_ <= 0 || ++passed_ != armed_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [this] { return released_; });
  }
  // Test thread: true once a frame is held.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int armed_ = 0;
  int passed_ = 0;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace zyndcs_test
