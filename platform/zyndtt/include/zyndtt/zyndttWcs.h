// The process-wide world-coordinate record that publishers send with each
// frame. Read and change it only under Mutex().
#pragma once

#include <array>
#include <mutex>
#include <string>

namespace zyn::gateway::base {

class Wcs {
 public:
  // The record, built with its defaults on first use.
  static Wcs& Instance();

  std::mutex& Mutex() { return mutex_; }
  // Defaults 0.5, 0.5, 1, 1, 0, 0, 0, 1, 0, 0, 1, 2000.
  std::array<float, 12> values{0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 2000.0f};
  std::string typeX = "PIXEL";
  std::string typeY = "PIXEL";

 private:
  Wcs() = default;
  std::mutex mutex_;
};

}  // namespace zyn::gateway::base
