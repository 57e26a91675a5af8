// What publishers and subscribers of the display middleware share: the
// logger they report to and their quality of service.
#pragma once

#include <string>

namespace wex {

class WexLogger;

class WexDataTransferLib {
 public:
  static constexpr int kDefaultDeadlineMs = 3000;
  static constexpr int kDefaultDepth = 10;

  virtual ~WexDataTransferLib() = default;
  WexDataTransferLib(const WexDataTransferLib&) = delete;
  WexDataTransferLib& operator=(const WexDataTransferLib&) = delete;

  // `deadlineMs`: how long a request to the broker waits for its answer;
  // `depth`: how many samples each subscriber's queue holds before further
  // samples are dropped for that subscriber alone. A value of 0 or less keeps
  // the current one. Takes effect at the next registration.
  void SetQoS(int deadlineMs, int depth);
  int DeadlineMs() const { return deadlineMs_; }
  int Depth() const { return depth_; }

 protected:
  explicit WexDataTransferLib(WexLogger* logger) : logger_(logger) {}
  // Writes to the logger when there is one.
  void Log(int level, const std::string& text) const;

 private:
  WexLogger* logger_;
  int deadlineMs_ = kDefaultDeadlineMs;
  int depth_ = kDefaultDepth;
};

}  // namespace wex
