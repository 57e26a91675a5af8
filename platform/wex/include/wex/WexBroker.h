// The display middleware's broker: it maps stream names to the data
// endpoints of their publishers and tells subscribers where to connect. It
// carries no samples. The protocol is described in docs/display-stream.md.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace zmq {
class socket_t;
}

namespace wex {

class WexLogger;

class WexBroker {
 public:
  // Default request-reply endpoint of the broker on the local host.
  static constexpr const char* kDefaultUri = "tcp://127.0.0.1:5010";

  // Binds the request-reply endpoint `uri` ("tcp://host:0" takes a free
  // port) and an announce endpoint on a free port of the same host. Ok()
  // tells the result, ErrText() the reason.
  explicit WexBroker(const std::string& uri, WexLogger* logger = nullptr);
  ~WexBroker();
  WexBroker(const WexBroker&) = delete;
  WexBroker& operator=(const WexBroker&) = delete;

  bool Ok() const { return reply_ != nullptr; }
  const std::string& ErrText() const { return errText_; }
  // The endpoints as bound (with the port chosen).
  const std::string& Endpoint() const { return endpoint_; }
  const std::string& AnnounceEndpoint() const { return announceEndpoint_; }

  // Answers requests and subscriptions until `stop` is set (looked at every
  // 50 ms). Run it on one thread at a time.
  void Run(const std::atomic<bool>& stop);

 private:
  void Answer_();
  void AnnounceSubscription_();
  void Announce_(const std::string& stream);
  void Log_(int level, const std::string& text) const;

  WexLogger* logger_;
  std::string errText_;
  std::string endpoint_;
  std::string announceEndpoint_;
  std::unique_ptr<zmq::socket_t> reply_;
  std::unique_ptr<zmq::socket_t> announce_;
  std::map<std::string, std::string> streams_;  // stream -> data endpoint of its publisher
};

}  // namespace wex
