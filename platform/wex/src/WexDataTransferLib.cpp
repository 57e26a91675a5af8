/*
 * Keeps the request deadline and queue depth, ignoring values that are not positive, and drops log
 * text without a logger.
 */
#include "wex/WexDataTransferLib.h"

#include "wex/WexLogger.h"

namespace wex {

void WexDataTransferLib::SetQoS(int deadlineMs, int depth) {
  if (deadlineMs > 0) deadlineMs_ = deadlineMs;
  if (depth > 0) depth_ = depth;
}

void WexDataTransferLib::Log(int level, const std::string& text) const {
  if (logger_ != nullptr) logger_->Write(level, text);
}

}  // namespace wex
