#include "wex/WexDataSubscriber.h"

#include <charconv>
#include <zmq_addon.hpp>

#include "WexBrokerProtocol.h"
#include "WexContext.h"
#include "WexSampleWire.h"
#include "wex/WexLogger.h"

namespace wex {
namespace {

// How often the receiving thread looks at its stop request.
constexpr std::chrono::milliseconds kStopCheck{50};

// The sample in `frames` (stream, envelope, data), or null when they are
// not one.
std::shared_ptr<const WexSample> ReadFrames(std::vector<zmq::message_t>& frames) {
  detail::Envelope envelope;
  if (frames.size() != 3 ||
      !detail::DecodeEnvelope(frames[1].data<std::uint8_t>(), frames[1].size(), envelope)) {
    return nullptr;
  }
  std::vector<std::uint8_t> meta(envelope.meta, envelope.meta + envelope.metaBytes);
  auto data = std::make_shared<zmq::message_t>(std::move(frames[2]));
  const void* bytes = data->data();
  const std::size_t size = data->size();
  return std::make_shared<WexSample>(envelope.topicId, envelope.channel, std::move(meta), std::move(data), bytes, size);
}

}  // namespace

WexDataSubscriber::WexDataSubscriber(WexLogger* logger) : WexDataTransferLib(logger) {}

WexDataSubscriber::~WexDataSubscriber() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

int WexDataSubscriber::Register(const std::string& brokerUri, const std::string& stream, const std::string& filter,
                                int depth) {
  if (thread_.joinable()) return -2;
  wantedTopic_ = -1;
  if (!filter.empty()) {
    int topic = 0;
    const auto [end, ec] = std::from_chars(filter.data(), filter.data() + filter.size(), topic);
    if (ec != std::errc() || end != filter.data() + filter.size()) {
      lastError_ = "invalid sample filter \"" + filter + "\" (a topic id is expected)";
      Log(WexLogger::kError, lastError_);
      return -1;
    }
    wantedTopic_ = topic;
  }
  std::vector<std::string> reply;
  if (detail::BrokerRequest(brokerUri, {detail::kSubscribe, stream}, DeadlineMs(), reply, lastError_) != 0 ||
      reply.empty()) {
    if (reply.empty() && lastError_.empty()) lastError_ = "broker " + brokerUri + " gave no announce endpoint";
    Log(WexLogger::kError, "cannot subscribe to stream " + stream + ": " + lastError_);
    return -1;
  }
  broker_ = brokerUri;
  stream_ = stream;
  Log(WexLogger::kDebug, "subscribed to stream " + stream + " at " + brokerUri);
  thread_ = std::thread(&WexDataSubscriber::Receive_, this, reply[0], depth > 0 ? depth : Depth());
  return 0;
}

boost::signals2::connection WexDataSubscriber::connect(const Signal::slot_type& slot) { return signal_.connect(slot); }

void WexDataSubscriber::disconnect() {
  signal_.disconnect_all_slots();
  // A callback that runs now keeps its slot until it returns; waiting for it
  // here means the slots (and what they own) are gone when this returns.
  if (std::this_thread::get_id() != thread_.get_id()) std::lock_guard<std::mutex> wait(invokeMutex_);
}

std::shared_ptr<const WexSample> WexDataSubscriber::ReadSample() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

std::string WexDataSubscriber::PublisherEndpoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return publisherEndpoint_;
}

void WexDataSubscriber::Deliver_(std::shared_ptr<const WexSample> sample) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(sample);
  }
  std::lock_guard<std::mutex> invoking(invokeMutex_);
  signal_();
}

void WexDataSubscriber::Receive_(std::string announceEndpoint, int depth) {
  try {
    zmq::socket_t data = detail::NewSocket(zmq::socket_type::sub, detail::Path::kData);
    data.set(zmq::sockopt::rcvhwm, depth);
    data.set(zmq::sockopt::subscribe, stream_);
    zmq::socket_t announce = detail::NewSocket(zmq::socket_type::sub, detail::Path::kControl);
    announce.set(zmq::sockopt::subscribe, stream_);
    announce.connect(announceEndpoint);
    std::string connected;
    bool heard = false;  // the broker has said where the stream is (maybe nowhere)
    while (!stop_) {
      zmq::pollitem_t items[] = {{announce.handle(), 0, ZMQ_POLLIN, 0}, {data.handle(), 0, ZMQ_POLLIN, 0}};
      zmq::poll(items, 2, kStopCheck);
      // The sample first, the announcement after it. To report the data
      // socket readable, polling has already read the first frame of the
      // next sample; its other frames are only delivered while the
      // connection they came on stays. Dropping that connection first (a
      // new publisher announced) would leave the sample half read, which
      // libzmq does not survive (it asserts on the next receive).
      std::vector<zmq::message_t> frames;
      if ((items[1].revents & ZMQ_POLLIN) != 0 && zmq::recv_multipart(data, std::back_inserter(frames)) &&
          !frames.empty() && frames[0].to_string_view() == stream_) {
        auto sample = ReadFrames(frames);
        if (!sample) Log(WexLogger::kWarn, "unreadable sample on stream " + stream_);
        if (!sample || wantedTopic_ < 0 || sample->topic_id() == wantedTopic_) Deliver_(std::move(sample));
      }
      frames.clear();
      if ((items[0].revents & ZMQ_POLLIN) != 0) {
        // Polled readable: a whole message is there.
        (void)zmq::recv_multipart(announce, std::back_inserter(frames));
        // Topics match by prefix: "ds1" also receives "ds10".
        if (frames.size() == 2 && frames[0].to_string_view() == stream_ &&
            (!heard || frames[1].to_string_view() != connected)) {
          heard = true;
          if (!connected.empty()) data.disconnect(connected);
          connected = frames[1].to_string();
          if (!connected.empty()) data.connect(connected);
          std::lock_guard<std::mutex> lock(mutex_);
          publisherEndpoint_ = connected;
          Log(WexLogger::kDebug, "stream " + stream_ + " publisher: " + (connected.empty() ? "none" : connected));
        }
      }
    }
  } catch (const zmq::error_t& e) {
    Log(WexLogger::kError, std::string("subscriber of stream ") + stream_ + " stopped - " + e.what());
  }
}

}  // namespace wex
