#include "wex/WexDataPublisher.h"

#include <atomic>
#include <cstring>
#include <new>
#include <zmq.hpp>

#include "WexBrokerProtocol.h"
#include "WexContext.h"
#include "WexSampleWire.h"
#include "wex/WexLogger.h"

namespace wex {

struct WexDataPublisher::Staging {
  explicit Staging(std::size_t size) : bytes(size) {}
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
  // Set while a sent message refers to the bytes; cleared by the network
  // thread when the last subscriber's copy of the message is gone.
  std::atomic<bool> inFlight{false};
};

namespace {

using StagingRef = std::shared_ptr<WexDataPublisher::Staging>;

// Called by ZeroMQ when no queue holds the message any more: the lease
// keeps the buffer alive until then, even past the publisher's end.
void ReleaseStaging(void* /*data*/, void* hint) {
  std::unique_ptr<StagingRef> lease(static_cast<StagingRef*>(hint));
  (*lease)->inFlight.store(false, std::memory_order_release);
}

}  // namespace

WexDataPublisher::WexDataPublisher(WexLogger* logger) : WexDataTransferLib(logger) {}

WexDataPublisher::~WexDataPublisher() {
  if (Registered()) Unregister();
}

int WexDataPublisher::SetBufferSize(std::size_t bytes, int count) {
  try {
    std::vector<std::shared_ptr<Staging>> pool;
    for (int i = 0; i < (count > 0 ? count : 1); ++i) pool.push_back(std::make_shared<Staging>(bytes));
    pool_ = std::move(pool);
    bufferSize_ = bytes;
    staged_.reset();
    return 0;
  } catch (const std::bad_alloc&) {
    lastError_ = "cannot allocate " + std::to_string(count) + " staging buffers of " + std::to_string(bytes) + " bytes";
    Log(WexLogger::kError, lastError_);
    return -1;
  }
}

std::shared_ptr<WexDataPublisher::Staging> WexDataPublisher::FreeStaging_() {
  for (const auto& staging : pool_) {
    if (!staging->inFlight.load(std::memory_order_acquire)) return staging;
  }
  // Every buffer is still queued for some subscriber: a slow subscriber
  // must not hold the publisher up, so the pool grows (bounded by the
  // subscribers' queue depth, beyond which their samples are dropped).
  pool_.push_back(std::make_shared<Staging>(bufferSize_));
  Log(WexLogger::kDebug, "staging buffers all in use; now " + std::to_string(pool_.size()));
  return pool_.back();
}

int WexDataPublisher::WriteData(int channel, const void* data, std::size_t bytes, const void* meta,
                                std::size_t metaBytes) {
  staged_.reset();
  if (bytes > bufferSize_) {
    lastError_ = "sample of " + std::to_string(bytes) + " bytes exceeds the staging buffers of " +
                 std::to_string(bufferSize_) + " bytes";
    Log(WexLogger::kError, lastError_);
    return -1;
  }
  auto staging = FreeStaging_();
  if (bytes > 0) std::memcpy(staging->bytes.data(), data, bytes);
  staging->used = bytes;
  detail::EncodeEnvelope(stagedEnvelope_, topicId_, channel, meta, metaBytes);
  staged_ = std::move(staging);
  return 0;
}

int WexDataPublisher::Publish() {
  auto staging = std::move(staged_);
  if (!staging || !socket_) return -1;
  Subscribers();  // keeps the queue of subscription messages short
  try {
    socket_->send(zmq::buffer(stream_), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    socket_->send(zmq::buffer(stagedEnvelope_), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    staging->inFlight.store(true, std::memory_order_release);
    auto lease = std::make_unique<StagingRef>(staging);
    zmq::message_t data(staging->bytes.data(), staging->used, ReleaseStaging, lease.get());
    lease.release();  // owned by the message from here on
    socket_->send(data, zmq::send_flags::dontwait);
    return 0;
  } catch (const zmq::error_t& e) {
    lastError_ = std::string("cannot publish on ") + stream_ + " - " + e.what();
    Log(WexLogger::kError, lastError_);
    return -1;
  }
}

int WexDataPublisher::Register(const std::string& brokerUri, const std::string& stream, int /*flags*/) {
  if (Registered()) Unregister();
  try {
    // XPUB rather than PUB: the same fan-out, and it hears subscriptions
    // come and go (Subscribers()).
    auto socket = std::make_unique<zmq::socket_t>(detail::NewSocket(zmq::socket_type::xpub, detail::Path::kData));
    socket->set(zmq::sockopt::xpub_verboser, 1);
    socket->set(zmq::sockopt::sndhwm, Depth());
    socket->bind("tcp://" + detail::EndpointHost(brokerUri) + ":*");
    const std::string endpoint = detail::BoundEndpoint(*socket);
    std::vector<std::string> reply;
    if (detail::BrokerRequest(brokerUri, {detail::kPublish, stream, endpoint}, DeadlineMs(), reply, lastError_) != 0) {
      Log(WexLogger::kError, "cannot register stream " + stream + ": " + lastError_);
      return 0;
    }
    socket_ = std::move(socket);
    subscribers_ = 0;
    broker_ = brokerUri;
    stream_ = stream;
    endpoint_ = endpoint;
    Log(WexLogger::kInfo, "stream " + stream + " registered at " + brokerUri + ", data on " + endpoint);
    return 1;
  } catch (const zmq::error_t& e) {
    lastError_ = "cannot open a data endpoint for stream " + stream + " - " + e.what();
    Log(WexLogger::kError, lastError_);
    return 0;
  }
}

int WexDataPublisher::Subscribers() const {
  if (!socket_) return 0;
  // Each subscription message is the byte 1 (0: unsubscription) and the topic.
  zmq::message_t message;
  while (socket_->recv(message, zmq::recv_flags::dontwait)) {
    if (message.size() > 0) subscribers_ += message.data<std::uint8_t>()[0] == 1 ? 1 : -1;
  }
  return subscribers_;
}

int WexDataPublisher::Unregister() {
  if (!Registered()) return 0;
  std::vector<std::string> reply;
  const int result =
      detail::BrokerRequest(broker_, {detail::kUnpublish, stream_, endpoint_}, DeadlineMs(), reply, lastError_);
  if (result != 0) Log(WexLogger::kWarn, "cannot unregister stream " + stream_ + ": " + lastError_);
  Close_();
  return result;
}

void WexDataPublisher::Close_() {
  socket_.reset();
  staged_.reset();
  endpoint_.clear();
}

}  // namespace wex
