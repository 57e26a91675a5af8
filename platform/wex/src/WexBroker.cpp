/*
 * Runs a small name service over two ZeroMQ sockets: a reply socket takes requests that change or
 * query the stream map, and an XPUB socket pushes endpoints to subscribers. Run polls both and
 * handles them on its own thread, so the map needs no lock. A request goes through Answer_ to
 * AnswerRequest, which edits the map and reports whether a stream changed; a change, like a new
 * subscription, ends in Announce_.
 */
#include "wex/WexBroker.h"

#include <cerrno>
#include <zmq_addon.hpp>

#include "WexBrokerProtocol.h"
#include "WexContext.h"
#include "wex/WexLogger.h"

namespace wex {

WexBroker::WexBroker(const std::string& uri, WexLogger* logger) : logger_(logger) {
  try {
    auto reply = std::make_unique<zmq::socket_t>(detail::NewSocket(zmq::socket_type::rep, detail::Path::kControl));
    reply->bind(detail::BindForm(uri));
    // Every subscription reaches the broker (not only a topic's first), so
    // a subscriber that joins late still gets the stream's endpoint.
    auto announce = std::make_unique<zmq::socket_t>(detail::NewSocket(zmq::socket_type::xpub, detail::Path::kControl));
    announce->set(zmq::sockopt::xpub_verbose, 1);
    announce->bind("tcp://" + detail::EndpointHost(uri) + ":*");
    endpoint_ = detail::BoundEndpoint(*reply);
    announceEndpoint_ = detail::BoundEndpoint(*announce);
    // The members are set only after the last call that can throw, so Ok() means that both sockets
    // are bound.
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
    // Each pass takes at most one message per socket; any left over make the next poll return at
    // once.
    if ((items[0].revents & ZMQ_POLLIN) != 0) Answer_();
    if ((items[1].revents & ZMQ_POLLIN) != 0) AnnounceSubscription_();
  }
}

void WexBroker::Answer_() {
  std::vector<zmq::message_t> request;
  if (!zmq::recv_multipart(*reply_, std::back_inserter(request), zmq::recv_flags::dontwait)) return;
  std::vector<std::string> words;
  for (const auto& frame : request) words.push_back(frame.to_string());
  const detail::BrokerAnswer answer = detail::AnswerRequest(streams_, words, announceEndpoint_);
  if (!answer.note.empty()) Log_(WexLogger::kInfo, answer.note);
  if (answer.changed) Announce_(answer.stream);
  std::vector<zmq::const_buffer> frames;
  for (const auto& text : answer.frames) frames.push_back(zmq::buffer(text));
  // A REP socket must send its reply before it can receive again, so a refused request is answered
  // too. The buffers only point into `answer`, which has to live until this send.
  zmq::send_multipart(*reply_, frames);
}

void WexBroker::AnnounceSubscription_() {
  zmq::message_t subscription;
  if (!announce_->recv(subscription, zmq::recv_flags::dontwait)) return;
  // A subscription is the byte 1 followed by the topic; 0 is an unsubscription.
  const auto bytes = subscription.to_string_view();
  // The bytes 1,'c','a','m' announce "cam"; a subscription to the empty topic names no stream and
  // is skipped.
  if (bytes.size() > 1 && bytes[0] == 1) Announce_(std::string(bytes.substr(1)));
}

namespace detail {

BrokerAnswer AnswerRequest(std::map<std::string, std::string>& streams, const std::vector<std::string>& request,
                           const std::string& announceEndpoint) {
  BrokerAnswer answer;
  answer.frames = {kOk};
  const std::string verb = request.empty() ? std::string() : request[0];
  if (verb == kPublish && request.size() == 3) {
    // A second publisher of the same stream replaces the first.
    streams[request[1]] = request[2];
    answer.note = "stream " + request[1] + " published on " + request[2];
    answer.changed = true;
    answer.stream = request[1];
  } else if (verb == kUnpublish && request.size() == 3) {
    // Only the publisher that serves the stream withdraws it; one that was
    // replaced meanwhile leaves its successor alone.
    const auto it = streams.find(request[1]);
    // Without a match the answer is still kOk, but nothing is announced.
    if (it != streams.end() && it->second == request[2]) {
      streams.erase(it);
      answer.note = "stream " + request[1] + " withdrawn";
      answer.changed = true;
      answer.stream = request[1];
    }
  } else if (verb == kSubscribe && request.size() == 2) {
    answer.frames.push_back(announceEndpoint);
  } else {
    // A known verb with the wrong number of frames ends here too.
    answer.frames = {kRefused, "unknown request \"" + verb + "\" with " + std::to_string(request.size()) + " frames"};
  }
  return answer;
}

}  // namespace detail

void WexBroker::Announce_(const std::string& stream) {
  const auto it = streams_.find(stream);
  // An empty endpoint tells subscribers that the stream has no publisher at present.
  const std::string endpoint = it == streams_.end() ? std::string() : it->second;
  const std::vector<zmq::const_buffer> frames{zmq::buffer(stream), zmq::buffer(endpoint)};
  zmq::send_multipart(*announce_, frames, zmq::send_flags::dontwait);
}

}  // namespace wex
