// Samples from a publisher to its subscribers through the broker's stream
// table: late and early subscribers, a publisher that moves, a broker that
// is not there, and a subscriber too slow to keep up.
#include <gtest/gtest.h>

#include <future>
#include <numeric>

#include "wex/WexLogger.h"
#include "zynbWexKit.h"

namespace {

constexpr std::size_t kSampleBytes = 4096;

class WexStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker_.Ok());
    publisher_ = wex::WexDataTransferFactory::CreatePublisher(nullptr);
    ASSERT_EQ(publisher_->SetBufferSize(kSampleBytes, 2), 0);
  }

  // Publishes sample `n`: its data bytes count up from n, its metadata is n.
  void PublishSample(std::uint8_t n) {
    std::vector<std::uint8_t> data(kSampleBytes);
    std::iota(data.begin(), data.end(), n);
    ASSERT_EQ(publisher_->WriteData(0, data.data(), data.size(), &n, 1), 0);
    ASSERT_EQ(publisher_->Publish(), 0);
  }

  WexBrokerKit broker_;
  std::unique_ptr<wex::WexDataPublisher> publisher_;
};

TEST_F(WexStreamTest, ASubscriberWaitingForItsStreamConnectsWhenAPublisherRegisters) {
  WexCollector early(broker_.Uri(), "early");
  ASSERT_TRUE(early.Ok());
  WexCollector other(broker_.Uri(), "early-but-other");
  ASSERT_EQ(publisher_->Register(broker_.Uri(), "early", 0), 1);
  ASSERT_TRUE(early.WaitConnected());
  ASSERT_TRUE(WaitSubscribers(*publisher_, 1));
  PublishSample(9);
  ASSERT_TRUE(early.WaitFor(1));
  const auto sample = early.Subscriber().ReadSample();
  ASSERT_NE(sample, nullptr);
  ASSERT_EQ(sample->meta_data_size(), 1);
  EXPECT_EQ(sample->meta_data()[0], 9);
  std::vector<std::uint8_t> expected(kSampleBytes);
  std::iota(expected.begin(), expected.end(), std::uint8_t{9});
  EXPECT_EQ(early.Received()[0].data, expected);
  // A stream whose name begins with another's is a stream of its own.
  EXPECT_TRUE(other.Subscriber().PublisherEndpoint().empty());
  EXPECT_TRUE(other.Received().empty());
}

TEST_F(WexStreamTest, SubscribersFollowAStreamToItsNextPublisher) {
  ASSERT_EQ(publisher_->Register(broker_.Uri(), "moving", 0), 1);
  WexCollector late(broker_.Uri(), "moving");
  ASSERT_TRUE(late.WaitConnected());
  const std::string first = publisher_->DataEndpoint();
  ASSERT_EQ(publisher_->Register(broker_.Uri(), "moving", 0), 1);  // drops the first registration
  ASSERT_NE(publisher_->DataEndpoint(), first);
  ASSERT_TRUE(WaitSubscribers(*publisher_, 1));
  PublishSample(1);
  ASSERT_TRUE(late.WaitFor(1));
  EXPECT_EQ(late.Subscriber().PublisherEndpoint(), publisher_->DataEndpoint());
}

TEST_F(WexStreamTest, NoBrokerMeansNoRegistration) {
  const std::string dead = WexBrokerKit::DeadUri();
  auto subscriber = wex::WexDataTransferFactory::CreateSubscriber(nullptr);
  EXPECT_LT(subscriber->Register(dead, "ds1", "", 10), 0);
  EXPECT_NE(subscriber->LastError().find(dead), std::string::npos) << subscriber->LastError();
  EXPECT_EQ(publisher_->Register(dead, "ds1", 0), 0);
  EXPECT_FALSE(publisher_->Registered());
  EXPECT_EQ(publisher_->Publish(), -1);
}

TEST_F(WexStreamTest, ASampleLargerThanTheStagingBuffersIsRefused) {
  ASSERT_EQ(publisher_->Register(broker_.Uri(), "big", 0), 1);
  const std::vector<std::uint8_t> data(kSampleBytes + 1);
  EXPECT_EQ(publisher_->WriteData(0, data.data(), data.size(), nullptr, 0), -1);
  EXPECT_NE(publisher_->LastError().find(std::to_string(kSampleBytes + 1)), std::string::npos);
  EXPECT_EQ(publisher_->Publish(), -1);  // nothing staged
}

// A subscriber whose callback does not return holds nobody up: the
// publisher goes on without waiting, a second subscriber gets every
// sample, and the stalled one keeps a bounded queue and misses the rest.
TEST_F(WexStreamTest, AStalledSubscriberDelaysNobody) {
  constexpr int kSamples = 60;
  constexpr std::size_t kBigSample = 1 << 20;  // far more than the socket buffers hold
  ASSERT_EQ(publisher_->SetBufferSize(kBigSample, 2), 0);
  ASSERT_EQ(publisher_->Register(broker_.Uri(), "slow", 0), 1);
  WexCollector fast(broker_.Uri(), "slow");
  auto stalled = wex::WexDataTransferFactory::CreateSubscriber(nullptr);
  ASSERT_EQ(stalled->Register(broker_.Uri(), "slow", "", 4), 0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> stalledSeen{0};
  stalled->connect([&] {
    if (stalledSeen++ == 0) released.wait();
  });
  ASSERT_TRUE(WaitSubscribers(*publisher_, 2));

  const std::vector<std::uint8_t> data(kBigSample, 0x5a);
  for (int i = 0; i < kSamples; ++i) {
    const std::uint8_t n = static_cast<std::uint8_t>(i);
    ASSERT_EQ(publisher_->WriteData(0, data.data(), data.size(), &n, 1), 0);
    ASSERT_EQ(publisher_->Publish(), 0);
    // In step with the fast subscriber, so that only the stalled one can fall behind.
    ASSERT_TRUE(fast.WaitFor(static_cast<std::size_t>(i) + 1)) << "sample " << i;
  }
  release.set_value();
  stalled->disconnect();
  EXPECT_LT(stalledSeen.load(), kSamples);
  EXPECT_LT(publisher_->StagingBuffers(), static_cast<std::size_t>(kSamples));
}

TEST(WexLogger, WritesWhatPassesItsLevel) {
  wex::WexLogger logger("test", "test");
  std::vector<std::string> lines;
  logger.SetSink([&](int level, const std::string& text) { lines.push_back(std::to_string(level) + text); });
  logger.SetLogLevel(wex::WexLogger::kWarn);
  logger.Write(wex::WexLogger::kInfo, "dropped");
  logger.Write(wex::WexLogger::kWarn, "kept");
  logger.Write(wex::WexLogger::kFatal, "kept too");
  logger.SetLogLevel(wex::WexLogger::kOff);
  logger.Write(wex::WexLogger::kFatal, "off");
  logger.SetLogLevel(42);
  EXPECT_EQ(logger.LogLevel(), wex::WexLogger::kOff);
  EXPECT_EQ(lines, (std::vector<std::string>{"3kept", "5kept too"}));
}

}  // namespace
