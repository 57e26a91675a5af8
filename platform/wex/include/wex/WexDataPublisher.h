// Publisher of one display-data stream.
//
// It registers the stream with the broker, which hands its data endpoint to
// the stream's subscribers; samples then go from this publisher straight to
// each subscriber (ZeroMQ PUB/SUB over TCP, the stream name as topic), never
// through the broker. Publishing never waits for a subscriber: each
// subscriber has a queue of Depth() samples (SetQoS), and a sample that does
// not fit a subscriber's queue is dropped for that subscriber alone.
//
// Not thread-safe: one thread (or a caller's mutex) at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wex/WexDataTransferLib.h"

namespace zmq {
class socket_t;
}

namespace wex {

class WexDataPublisher : public WexDataTransferLib {
 public:
  explicit WexDataPublisher(WexLogger* logger);
  ~WexDataPublisher() override;

  // Preallocates `count` staging buffers of `bytes` each (at least one):
  // WriteData copies a sample into a free one and Publish hands it to the
  // network without a further copy. A sample larger than `bytes` is refused.
  // While the network still sends from every buffer, a further one is added
  // rather than waiting. 0, or -1 when the memory cannot be had.
  int SetBufferSize(std::size_t bytes, int count);
  std::size_t BufferSize() const { return bufferSize_; }
  // Staging buffers made so far (the preallocated ones and any added).
  std::size_t StagingBuffers() const { return pool_.size(); }

  // Serves `stream` on a data endpoint of its own on the broker's host and
  // registers it with the broker at `brokerUri` (a registration in place is
  // dropped first). `flags` is reserved (0). 1 when registered, else 0 (the
  // reason goes to the logger at level ERROR and to LastError()).
  int Register(const std::string& brokerUri, const std::string& stream, int flags);
  // Withdraws the registration and closes the data endpoint. 0, or -1 when
  // the broker did not confirm (the endpoint is closed anyway).
  int Unregister();
  bool Registered() const { return socket_ != nullptr; }
  // Subscriptions to the stream that have reached this publisher (samples
  // published before a subscriber's subscription arrived miss it).
  int Subscribers() const;
  const std::string& DataEndpoint() const { return endpoint_; }
  const std::string& LastError() const { return lastError_; }

  // Topic identifier sent with every sample (the kind of its metadata).
  void set_topic_id(int id) { topicId_ = id; }

  // Stages one sample: `bytes` of data and `metaBytes` of metadata, copied.
  // `channel` is sent along. 0, or -1 when the data exceed BufferSize().
  int WriteData(int channel, const void* data, std::size_t bytes, const void* meta, std::size_t metaBytes);
  // Sends the staged sample to every subscriber without waiting; nothing is
  // staged afterwards. 0, or -1 when nothing was staged or no stream is
  // registered.
  int Publish();

  // One staging buffer; shared with the network while a send uses it.
  struct Staging;

 private:
  std::shared_ptr<Staging> FreeStaging_();
  void Close_();

  std::unique_ptr<zmq::socket_t> socket_;
  std::string broker_;
  std::string stream_;
  std::string endpoint_;
  std::string lastError_;
  mutable int subscribers_ = 0;
  int topicId_ = 0;
  std::size_t bufferSize_ = 0;
  std::vector<std::shared_ptr<Staging>> pool_;
  std::shared_ptr<Staging> staged_;
  std::vector<std::uint8_t> stagedEnvelope_;
};

}  // namespace wex
