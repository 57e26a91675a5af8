// Test kit for the display middleware: a broker on a free local port served
// by a thread of the test, and a subscriber that collects what arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wex/WexBroker.h"
#include "wex/WexDataTransferFactory.h"
#include "wex/WexEncDecImage2D.h"

class WexBrokerKit {
 public:
  WexBrokerKit() : broker_("tcp://127.0.0.1:0"), thread_([this] { broker_.Run(stop_); }) {}
  ~WexBrokerKit() {
    stop_ = true;
    thread_.join();
  }
  bool Ok() const { return broker_.Ok(); }
  const std::string& Uri() const { return broker_.Endpoint(); }

  // An address where no broker listens (a port bound and let go again).
  static std::string DeadUri() {
    wex::WexBroker gone("tcp://127.0.0.1:0");
    return gone.Endpoint();
  }

 private:
  std::atomic<bool> stop_{false};
  wex::WexBroker broker_;
  std::thread thread_;
};

// Waits (30 s at most) until `count` subscriptions have reached `publisher`.
inline bool WaitSubscribers(const wex::WexDataPublisher& publisher, int count) {
  for (int i = 0; i < 3000 && publisher.Subscribers() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return publisher.Subscribers() >= count;
}

// One received sample: decoded metadata (or none) and the data bytes.
struct WexReceived {
  bool valid = false;
  MetaDataElementsImage2D meta;
  std::vector<std::uint8_t> data;
};

class WexCollector {
 public:
  // Subscribes to `stream` at `uri`; Ok() tells whether the broker took it.
  WexCollector(const std::string& uri, const std::string& stream, int depth = 10)
      : subscriber_(wex::WexDataTransferFactory::CreateSubscriber(nullptr)) {
    ok_ = subscriber_->Register(uri, stream, "", depth) == 0;
    subscriber_->connect([this] { OnSample_(); });
  }
  ~WexCollector() { subscriber_->disconnect(); }

  bool Ok() const { return ok_; }
  wex::WexDataSubscriber& Subscriber() { return *subscriber_; }

  // Waits (30 s at most) until `count` samples have arrived; true when they did.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return received_.size() >= count; });
  }
  // Waits until the subscriber is connected to a publisher.
  bool WaitConnected() {
    for (int i = 0; i < 3000 && subscriber_->PublisherEndpoint().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !subscriber_->PublisherEndpoint().empty();
  }
  std::vector<WexReceived> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void OnSample_() {
    WexReceived got;
    if (const auto sample = subscriber_->ReadSample()) {
      WexEncDecImage2D decoder;
      got.valid = decoder.Decode(sample->meta_data_size(), sample->meta_data()) == 0;
      got.meta = decoder.get_meta_data_elements();
      const auto* bytes = static_cast<const std::uint8_t*>(sample->data());
      got.data.assign(bytes, bytes + sample->data_size());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::move(got));
    arrived_.notify_all();
  }

  std::shared_ptr<wex::WexDataSubscriber> subscriber_;
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<WexReceived> received_;
};
