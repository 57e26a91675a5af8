#include "wex/WexBroker.h"

#include <cerrno>
#include <zmq_addon.hpp>

#include "WexBrokerProtocol.h"
#include "WexContext.h"
#include "wex/WexLogger.h"

namespace wex {

WexBroker::WexBroker(const std::string& uri, WexLogger* logger) : logger_(logger) {
  try {
    auto reply = std::make_unique<zmq::socket_t>(detail::NewSocket(zmq::socket_type::rep));
    reply->bind(detail::BindForm(uri));
    // Every subscription reaches the broker (not only a topic's first), so
    // a subscriber that joins late still gets the stream's endpoint.
    auto announce = std::make_unique<zmq::socket_t>(detail::NewSocket(zmq::socket_type::xpub));
    announce->set(zmq::sockopt::xpub_verbose, 1);
    announce->bind("tcp://" + detail::EndpointHost(uri) + ":*");
    endpoint_ = detail::BoundEndpoint(*reply);
    announceEndpoint_ = detail::BoundEndpoint(*announce);
    reply_ = std::move(reply);
    announce_ = std::move(announce);
  } catch (const zmq::error_t& e) {
    errText_ = "cannot bind " + uri + " - " + e.what();
  }
}

WexBroker::~WexBroker() = default;

void WexBroker::Log_(int level, const std::string& text) const {
  if (logger_ != nullptr) logger_->Write(level, text);
}

void WexBroker::Run(const std::atomic<bool>& stop) {
  if (!Ok()) return;
  while (!stop) {
    zmq::pollitem_t items[] = {{reply_->handle(), 0, ZMQ_POLLIN, 0}, {announce_->handle(), 0, ZMQ_POLLIN, 0}};
    try {
      zmq::poll(items, 2, std::chrono::milliseconds(50));
    } catch (const zmq::error_t& e) {
      if (e.num() == EINTR) continue;  // a signal; `stop` tells whether to go on
      throw;
    }
    if ((items[0].revents & ZMQ_POLLIN) != 0) Answer_();
    if ((items[1].revents & ZMQ_POLLIN) != 0) AnnounceSubscription_();
  }
}

void WexBroker::Answer_() {
  std::vector<zmq::message_t> request;
  if (!zmq::recv_multipart(*reply_, std::back_inserter(request), zmq::recv_flags::dontwait)) return;
  std::vector<std::string> words;
  for (const auto& frame : request) words.push_back(frame.to_string());
  std::vector<std::string> answer{detail::kOk};
  const std::string verb = words.empty() ? std::string() : words[0];
  if (verb == detail::kPublish && words.size() == 3) {
    streams_[words[1]] = words[2];
    Log_(WexLogger::kInfo, "stream " + words[1] + " published on " + words[2]);
    Announce_(words[1]);
  } else if (verb == detail::kUnpublish && words.size() == 3) {
    // Only the publisher that serves the stream withdraws it; one that was
    // replaced meanwhile leaves its successor alone.
    const auto it = streams_.find(words[1]);
    if (it != streams_.end() && it->second == words[2]) {
      streams_.erase(it);
      Log_(WexLogger::kInfo, "stream " + words[1] + " withdrawn");
      Announce_(words[1]);
    }
  } else if (verb == detail::kSubscribe && words.size() == 2) {
    answer.push_back(announceEndpoint_);
  } else {
    answer = {detail::kRefused, "unknown request \"" + verb + "\" with " + std::to_string(words.size()) + " frames"};
  }
  std::vector<zmq::const_buffer> frames;
  for (const auto& text : answer) frames.push_back(zmq::buffer(text));
  zmq::send_multipart(*reply_, frames);
}

void WexBroker::AnnounceSubscription_() {
  zmq::message_t subscription;
  if (!announce_->recv(subscription, zmq::recv_flags::dontwait)) return;
  // A subscription is the byte 1 followed by the topic; 0 is an unsubscription.
  const auto bytes = subscription.to_string_view();
  if (bytes.size() > 1 && bytes[0] == 1) Announce_(std::string(bytes.substr(1)));
}

void WexBroker::Announce_(const std::string& stream) {
  const auto it = streams_.find(stream);
  const std::string endpoint = it == streams_.end() ? std::string() : it->second;
  const std::vector<zmq::const_buffer> frames{zmq::buffer(stream), zmq::buffer(endpoint)};
  zmq::send_multipart(*announce_, frames, zmq::send_flags::dontwait);
}

}  // namespace wex
