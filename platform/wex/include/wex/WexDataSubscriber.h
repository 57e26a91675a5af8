// Subscriber of one display-data stream.
//
// Register asks the broker for the stream; a thread of the subscriber then
// connects to the stream's publisher (at once, or as soon as one registers,
// and again whenever another publisher takes the stream over), receives each
// sample into a queue of `depth` samples, makes it the current sample and
// calls the connected callbacks on that thread. A callback that takes long
// only makes this subscriber miss samples: the publisher and other
// subscribers go on.
#pragma once

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "wex/WexDataTransferLib.h"
#include "wex/WexSample.h"

namespace wex {

class WexDataSubscriber : public WexDataTransferLib {
 public:
  using Signal = boost::signals2::signal<void()>;

  explicit WexDataSubscriber(WexLogger* logger);
  // Stops the receiving thread; no callback runs after it returns.
  ~WexDataSubscriber() override;

  // Registers for `stream` at the broker `brokerUri` and starts receiving.
  // `filter`: empty for every sample, else the decimal topic id of the
  // samples wanted. `depth`: samples queued before further ones are dropped
  // (0 or less: Depth()). 0, or -1 when the broker does not answer within
  // DeadlineMs() or refuses (the reason in LastError()); -2 when already
  // registered.
  int Register(const std::string& brokerUri, const std::string& stream, const std::string& filter, int depth);

  // Adds a callback run on the subscriber's thread for every sample.
  boost::signals2::connection connect(const Signal::slot_type& slot);
  // Removes every callback. Called from another thread than the
  // subscriber's, it returns when a callback that runs has finished and the
  // callbacks have been released.
  void disconnect();

  // The sample received last: null before the first one, and after a
  // sample that could not be read.
  std::shared_ptr<const WexSample> ReadSample() const;

  const std::string& LastError() const { return lastError_; }
  // Data endpoint of the publisher the subscriber is connected to (empty
  // while none); for diagnostics.
  std::string PublisherEndpoint() const;

 private:
  void Receive_(std::string announceEndpoint, int depth);
  void Deliver_(std::shared_ptr<const WexSample> sample);

  std::string broker_;
  std::string stream_;
  int wantedTopic_ = -1;
  std::string lastError_;
  Signal signal_;
  mutable std::mutex mutex_;
  std::mutex invokeMutex_;  // held while the callbacks run
  std::shared_ptr<const WexSample> current_;
  std::string publisherEndpoint_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace wex
