// Makes the display middleware's stream publishers and subscribers.
#pragma once

#include <memory>

#include "wex/WexDataPublisher.h"
#include "wex/WexDataSubscriber.h"

namespace wex {

class WexLogger;

class WexDataTransferFactory {
 public:
  // A new publisher, owned by the caller; `logger` (may be null) must
  // outlive it.
  static std::unique_ptr<WexDataPublisher> CreatePublisher(WexLogger* logger);
  // A new subscriber, to be shared with the callbacks that read from it;
  // `logger` (may be null) must outlive it.
  static std::shared_ptr<WexDataSubscriber> CreateSubscriber(WexLogger* logger);
};

}  // namespace wex
