// Subscribers and gateways that come and go while large samples flow.
//
// A frame export feeds 2048 x 2048 frames at full speed to zynwex. While
// they flow:
// - subscribers join, one is dropped and a new one joins in its place: the
//   gateway goes on publishing;
// - a second zynwex takes the stream over and the first one is stopped: the
//   subscribers let go of the old publisher while its samples are still
//   queued for them, connect to the new one and go on receiving.
// Each subscriber checks every sample it receives against the export's
// pattern: a sample that is cut short, mixed with another or misdescribed
// counts as broken. Half of them are slow, as a display that draws each
// sample is: samples always wait in their queues, so every change of
// publisher finds samples of the old one on their way. Both sides must survive every change: the gateways end
// with 0 when they are stopped, and this process (the subscribers' side)
// reaches the end of the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "zynbChildProcess.h"
#include "zynbShmExportKit.h"
#include "zynbShmPattern.h"
#include "zynbWexKit.h"

namespace {

constexpr int kSide = 2048;
constexpr std::size_t kPixels = static_cast<std::size_t>(kSide) * kSide;
constexpr auto kPatience = std::chrono::seconds(60);

// Pixel i of every exported frame is (p0 + i) mod 2^16 in host order (the
// pattern's 31 f + i cut to 16 bits), so one ramp holds every frame.
const std::vector<std::uint16_t>& Ramp() {
  static const std::vector<std::uint16_t> ramp = [] {
    std::vector<std::uint16_t> r(kPixels + 65536);
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<std::uint16_t>(k);
    return r;
  }();
  return ramp;
}

// A subscriber that checks each sample as it arrives, on the middleware's
// thread, and keeps only counts; a slow one then pauses as if it drew the
// sample.
class CheckingSubscriber {
 public:
  CheckingSubscriber(const std::string& uri, const std::string& stream, std::chrono::milliseconds pause)
      : subscriber_(wex::WexDataTransferFactory::CreateSubscriber(nullptr)), pause_(pause) {
    ok_ = subscriber_->Register(uri, stream, "", 10) == 0;
    subscriber_->connect([this] { Check_(); });
  }
  ~CheckingSubscriber() { subscriber_->disconnect(); }
  CheckingSubscriber(const CheckingSubscriber&) = delete;
  CheckingSubscriber& operator=(const CheckingSubscriber&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Error() const { return subscriber_->LastError(); }
  long Whole() const { return whole_.load(); }
  long Broken() const { return broken_.load(); }
  std::string Endpoint() const { return subscriber_->PublisherEndpoint(); }

  // Waits until `more` whole samples have arrived after the call.
  bool WaitForMore(long more) const {
    const long target = Whole() + more;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (Whole() < target && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Whole() >= target;
  }

 private:
  void Check_() {
    const auto sample = subscriber_->ReadSample();
    WexEncDecImage2D decoder;
    bool whole = sample && decoder.Decode(sample->meta_data_size(), sample->meta_data()) == 0 &&
                 decoder.get_number_pixels_x() == kSide && decoder.get_number_pixels_y() == kSide &&
                 sample->data_size() == kPixels * 2;
    if (whole) {
      std::uint16_t first = 0;
      std::memcpy(&first, sample->data(), sizeof first);
      whole = std::memcmp(sample->data(), Ramp().data() + first, kPixels * 2) == 0;
    }
    (whole ? whole_ : broken_).fetch_add(1);
    std::this_thread::sleep_for(pause_);
  }

  std::shared_ptr<wex::WexDataSubscriber> subscriber_;
  const std::chrono::milliseconds pause_;
  bool ok_ = false;
  std::atomic<long> whole_{0};
  std::atomic<long> broken_{0};
};

// Exports frames of the pattern as fast as the readers let it.
class FrameFeed {
 public:
  explicit FrameFeed(const std::string& name) : exporter_(name, Header().DataBytes()) {
    if (!exporter_.Ok()) return;
    for (long f = 0; f < 4; ++f) frames_.push_back(zynbShmPattern(Header(), f));
    thread_ = std::thread([this] {
      for (std::size_t f = 0; !stop_; ++f) {
        const auto& pixels = frames_[f % frames_.size()];
        if (exporter_.Export(Header(), pixels.data(), pixels.size(), 100) < 0) failed_ = true;
      }
    });
  }
  ~FrameFeed() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FrameFeed(const FrameFeed&) = delete;
  FrameFeed& operator=(const FrameFeed&) = delete;

  bool Ok() const { return exporter_.Ok() && !failed_; }
  std::string ErrText() const { return exporter_.ErrText(); }

  static zynb_shmhdr_t Header() {
    zynb_shmhdr_t header;
    header.nx = kSide;
    header.ny = kSide;
    header.bitpix = -16;
    return header;
  }

 private:
  ShmExportKit exporter_;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

std::unique_ptr<ChildProcess> StartGateway(const std::string& exportName, const std::string& stream,
                                           const std::string& broker) {
  return std::make_unique<ChildProcess>(std::vector<std::string>{
      std::string(ZYN_BIN_DIR) + "/zynwex", "-shm", exportName, "-stream", stream, "-broker", broker, "-nx",
      std::to_string(kSide), "-ny", std::to_string(kSide)});
}

// Waits until every subscriber is connected to a publisher other than `old`.
bool AllMovedFrom(const std::vector<std::unique_ptr<CheckingSubscriber>>& subscribers, const std::string& old) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    bool moved = true;
    for (const auto& s : subscribers) moved = moved && !s->Endpoint().empty() && s->Endpoint() != old;
    if (moved) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(ZynwexReconnect, SubscribersAndGatewaysComeAndGoWhileLargeSamplesFlow) {
  const std::string exportName = "gwRc" + std::to_string(getpid());
  const std::string stream = "rc" + std::to_string(getpid());
  WexBrokerKit broker;
  ASSERT_TRUE(broker.Ok());
  FrameFeed feed(exportName);
  ASSERT_TRUE(feed.Ok()) << feed.ErrText();

  std::vector<std::unique_ptr<CheckingSubscriber>> subscribers;
  int joined = 0;
  auto join = [&] {
    const auto pause = std::chrono::milliseconds(joined++ % 2 == 0 ? 0 : 100);
    subscribers.push_back(std::make_unique<CheckingSubscriber>(broker.Uri(), stream, pause));
    return subscribers.back()->Ok();
  };
  const auto joinError = [&] { return subscribers.back()->Error(); };
  ASSERT_TRUE(join()) << joinError();
  ASSERT_TRUE(join()) << joinError();
  auto gateway = StartGateway(exportName, stream, broker.Uri());
  ASSERT_TRUE(gateway->Started());

  std::vector<long> brokenSeen;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& s : subscribers) ASSERT_TRUE(s->WaitForMore(2));

    // A subscriber is dropped and another one joins.
    for (const auto& s : subscribers) brokenSeen.push_back(s->Broken());
    subscribers.erase(subscribers.begin());
    ASSERT_TRUE(join()) << joinError();
    for (const auto& s : subscribers) ASSERT_TRUE(s->WaitForMore(2));
    ASSERT_TRUE(gateway->Running());

    // A new gateway takes the stream over while samples of the old one are
    // still on their way; then the old one is stopped.
    const std::string old = subscribers.front()->Endpoint();
    auto next = StartGateway(exportName, stream, broker.Uri());
    ASSERT_TRUE(next->Started());
    ASSERT_TRUE(AllMovedFrom(subscribers, old));
    EXPECT_EQ(gateway->Stop(SIGTERM), 0);
    gateway = std::move(next);
    for (const auto& s : subscribers) ASSERT_TRUE(s->WaitForMore(2));
  }

  EXPECT_EQ(gateway->Stop(SIGTERM), 0);
  ASSERT_TRUE(feed.Ok()) << feed.ErrText();
  for (const auto& s : subscribers) {
    EXPECT_EQ(s->Broken(), 0);
    EXPECT_GT(s->Whole(), 0);
  }
  for (const long broken : brokenSeen) EXPECT_EQ(broken, 0);
}

}  // namespace
