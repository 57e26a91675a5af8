/*
 * Creates publishers and subscribers on the given logger; a publisher has one owner, a subscriber
 * can be shared.
 */
#include "wex/WexDataTransferFactory.h"

namespace wex {

std::unique_ptr<WexDataPublisher> WexDataTransferFactory::CreatePublisher(WexLogger* logger) {
  return std::make_unique<WexDataPublisher>(logger);
}

std::shared_ptr<WexDataSubscriber> WexDataTransferFactory::CreateSubscriber(WexLogger* logger) {
  return std::make_shared<WexDataSubscriber>(logger);
}

}  // namespace wex
