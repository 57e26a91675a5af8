// Registrations while the samples' network thread is held: a subscriber and
// a publisher still register at the broker, the subscriber still hears
// where its stream's publisher is, and samples flow again once the thread
// is let go.
//
// A process that receives or sends large samples keeps the thread that
// carries them copying for long stretches; a registration must not queue
// behind that. Here the thread is held outright rather than kept busy, so
// the outcome does not depend on how fast the machine is: a message sent on
// the data path is released by ZeroMQ on that thread, and its release waits
// until the test lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "WexContext.h"
#include "zynbWexKit.h"

namespace {

// Far beyond any registration on an idle path, however loaded the machine.
constexpr int kBrokerPatienceMs = 30000;
constexpr auto kPatience = std::chrono::seconds(60);

// Holds the middleware's data-path thread from Hold() until destruction.
class DataPathHold {
 public:
  DataPathHold()
      : push_(wex::detail::NewSocket(zmq::socket_type::push, wex::detail::Path::kData)),
        pull_(wex::detail::NewSocket(zmq::socket_type::pull, wex::detail::Path::kData)) {}
  ~DataPathHold() {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->released = true;
    gate_->changed.notify_all();
  }
  DataPathHold(const DataPathHold&) = delete;
  DataPathHold& operator=(const DataPathHold&) = delete;

  // Sends a message over a local connection of the data path and waits
  // until its release holds the thread. False when it did not come to that.
  bool Hold() {
    push_.set(zmq::sockopt::sndtimeo, static_cast<int>(std::chrono::milliseconds(kPatience).count()));
    push_.bind("tcp://127.0.0.1:*");
    pull_.connect(wex::detail::BoundEndpoint(push_));
    static char payload[64] = "held";
    // The message owns a share of the gate: its release may come after this
    // object is gone.
    zmq::message_t message(payload, sizeof payload, &DataPathHold::Release_, new std::shared_ptr<Gate>(gate_));
    if (!push_.send(message, zmq::send_flags::none)) return false;
    std::unique_lock<std::mutex> lock(gate_->mutex);
    return gate_->changed.wait_for(lock, kPatience, [this] { return gate_->held; });
  }

 private:
  struct Gate {
    const std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
  };

  static void Release_(void* /*data*/, void* hint) {
    const std::unique_ptr<std::shared_ptr<Gate>> share(static_cast<std::shared_ptr<Gate>*>(hint));
    Gate& gate = **share;
    // A message that never left (a failed send) is released at once.
    if (std::this_thread::get_id() == gate.owner) return;
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.held = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [&gate] { return gate.released; });
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  zmq::socket_t push_;
  zmq::socket_t pull_;
};

TEST(WexControlPath, RegistrationsGoOnWhileTheDataPathIsHeld) {
  WexBrokerKit broker;
  ASSERT_TRUE(broker.Ok());
  auto publisher = wex::WexDataTransferFactory::CreatePublisher(nullptr);
  publisher->SetQoS(kBrokerPatienceMs, 0);
  ASSERT_EQ(publisher->SetBufferSize(16, 1), 0);
  const std::uint8_t first = 7;
  WexCollector collector(broker.Uri(), "heldpath");
  ASSERT_TRUE(collector.Ok());
  {
    DataPathHold hold;
    ASSERT_TRUE(hold.Hold());
    // The collector's subscriber registered before the hold; this one
    // and the publisher register during it.
    auto subscriber = wex::WexDataTransferFactory::CreateSubscriber(nullptr);
    subscriber->SetQoS(kBrokerPatienceMs, 0);
    ASSERT_EQ(subscriber->Register(broker.Uri(), "heldpath", "", 10), 0) << subscriber->LastError();
    ASSERT_EQ(publisher->Register(broker.Uri(), "heldpath", 0), 1) << publisher->LastError();
    ASSERT_TRUE(collector.WaitConnected());
    EXPECT_EQ(collector.Subscriber().PublisherEndpoint(), publisher->DataEndpoint());
  }
  ASSERT_TRUE(WaitSubscribers(*publisher, 1));
  ASSERT_EQ(publisher->WriteData(0, &first, 1, &first, 1), 0);
  ASSERT_EQ(publisher->Publish(), 0);
  ASSERT_TRUE(collector.WaitFor(1));
  EXPECT_EQ(collector.Received()[0].data, std::vector<std::uint8_t>{first});
}

}  // namespace
