// The display-data publisher: what a subscriber finds in each sample
// (metadata fields, ids, pixels and their byte count per pixel type), its
// registration and its failures, and its log texts.
#include "zyn/gateway/wex/Publisher.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zynbVirtualClock.h"
#include "zynbWexKit.h"
#include "zyndtt/zyndttWcs.h"

namespace {

using zyn::gateway::wex::Publisher;

// Runs a publisher with two display buffers against a broker of its own and collects what a
// subscriber receives. Tests call Configure before PublishOne, because the stream and the
// collector exist only from then on.
class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker_.Ok());
    logger_.SetLogLevel(0);
    // The sink is set before the publisher is created, so the message of its constructor is caught
    // as well. Entries have the form of level, blank, text, as in "2 shutting down".
    logger_.SetSink([this](int level, const std::string& text) {
      std::lock_guard<std::mutex> lock(logMutex_);
      logged_.push_back(std::to_string(level) + " " + text);
    });
    publisher_ = std::make_unique<Publisher>(mutex_, &logger_);
    publisher_->BrokerAddress(broker_.Uri());
  }

  // Configures display buffer 0 for nx x ny pixels of `type` with a
  // subscriber on the stream, ready to receive.
  void Configure(int type, int nx, int ny) {
    // The type has to be set before Configure, which sizes the buffers by it.
    publisher_->Buffer(0).type = type;
    ASSERT_EQ(publisher_->Configure("disp", nx, ny), 0) << publisher_->ErrMsg();
    // The collector is created once and kept when a test configures again, so it also receives the
    // samples after a re-registration.
    if (!collector_) collector_ = std::make_unique<WexCollector>(broker_.Uri(), "disp");
    // A sample published before the subscriber is connected could be missed, so the helper waits
    // for it.
    ASSERT_TRUE(WaitSubscribers(*publisher_->Stream(), 1));
  }

  // Publishes display buffer 0 and returns what the subscriber received.
  WexReceived PublishOne() {
    // The count taken before publishing tells the new sample from older ones. If none arrives in
    // time, the result is an empty WexReceived.
    const std::size_t before = collector_->Received().size();
    publisher_->Publish(publisher_->IdxIn());
    if (!collector_->WaitFor(before + 1)) return {};
    return collector_->Received().back();
  }

  // Returns a copy made under the lock, so callers can search it while logging goes on.
  std::vector<std::string> Logged() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return logged_;
  }

  zynbScopedVirtualClock clock_;  // the pause before a re-registration
  WexBrokerKit broker_;
  std::mutex mutex_;
  wex::WexLogger logger_{"test", "test"};
  std::mutex logMutex_;
  std::vector<std::string> logged_;
  // Members are destroyed in reverse order: the collector and the publisher go first, while the
  // broker, the mutexes and the logger they work with still exist.
  std::unique_ptr<Publisher> publisher_;
  std::unique_ptr<WexCollector> collector_;
};

TEST_F(PublisherTest, MetadataFieldsAndIdentifiersAlsoAcrossReRegistration) {
  Configure(kZyndttPixelInt16, 5, 3);
  const auto first = PublishOne();
  ASSERT_TRUE(first.valid);
  MetaDataElementsImage2D expected;
  expected.bytes_per_pixel = 2;
  expected.number_axes = 2;
  // The time cannot be known beforehand, so it is copied from the sample. Its length is checked
  // separately below.
  expected.time_stamp = first.meta.time_stamp;
  expected.byte_swap = 1;  // pixels in this (little-endian) host's order
  expected.data_type = 1;
  expected.number_pixels_x = 5;
  expected.number_pixels_y = 3;
  expected.image_id = 0;
  expected.wcs = {0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 2000.0f};
  expected.wcs_type_x = "PIXEL";
  expected.wcs_type_y = "PIXEL";
  EXPECT_EQ(first.meta, expected);
  EXPECT_EQ(first.meta.time_stamp.size(), std::string("2026-01-01T00:00:00.0000").size());
  EXPECT_EQ(first.data.size(), 5u * 3u * 2u);

  EXPECT_EQ(PublishOne().meta.image_id, 1);
  const long long before = clock_->ElapsedMicroseconds();
  Configure(kZyndttPixelInt16, 5, 3);  // registers again
  EXPECT_GE(clock_->ElapsedMicroseconds() - before, 200000);
  // Registering again does not restart the numbering: the ids go on with 2 after 0 and 1.
  EXPECT_EQ(PublishOne().meta.image_id, 2);
  EXPECT_EQ(publisher_->BufferCount(), 2);
}

TEST_F(PublisherTest, TheWorldCoordinatesAreTakenAtEachPublication) {
  Configure(kZyndttPixelUInt8, 2, 2);
  auto& wcs = zyn::gateway::base::Wcs::Instance();
  {
    std::lock_guard<std::mutex> lock(wcs.Mutex());
    // The values are changed after Configure, so finding them in the sample proves that they are
    // read when publishing.
    wcs.values[11] = 1950.0f;
    wcs.typeX = "RA---TAN";
  }
  const auto got = PublishOne();
  {
    std::lock_guard<std::mutex> lock(wcs.Mutex());
    // The world coordinates are shared by the whole process. They are put back before the checks,
    // so other tests find the defaults again.
    wcs.values[11] = 2000.0f;
    wcs.typeX = "PIXEL";
  }
  EXPECT_EQ(got.meta.wcs[11], 1950.0f);
  EXPECT_EQ(got.meta.wcs_type_x, "RA---TAN");
}

// Every pixel type is published with its own size: display buffer and
// middleware buffers hold nx x ny pixels of it, 8-byte types included, and
// 64-bit integers go out as the 64-bit floats their label says.
TEST_F(PublisherTest, EachPixelTypeIsSizedAndSentAsPublished) {
  struct Case {
    int type;
    int bytesPerPixel;
    int dataType;
    const char* logText;
  };
  // Type 0 is handled like type 6, with one byte per pixel. Both expect no log text, which the
  // null pointer stands for.
  const Case cases[] = {{1, 4, 3, "data type FLOAT32"}, {2, 8, 4, "data type FLOAT64"},
                        {3, 2, 1, "data type SINT16"},  {4, 4, 2, "data type SINT32"},
                        {5, 8, 4, "data type INT64->FLOAT64"}, {6, 1, 0, nullptr},
                        {7, 2, 5, "data type UINT16"},  {0, 1, 0, nullptr}};
  constexpr int kNx = 4;
  constexpr int kNy = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE("pixel type " + std::to_string(c.type));
    Configure(c.type, kNx, kNy);
    auto& display = publisher_->Buffer(0);
    const std::size_t bytes = static_cast<std::size_t>(kNx * kNy * c.bytesPerPixel);
    ASSERT_EQ(display.data.size(), bytes);
    EXPECT_EQ(publisher_->Stream()->BufferSize(), bytes);
    // 7 is odd, so the pattern repeats after 256 bytes at the earliest. The largest buffer here
    // has 4 x 3 x 8 = 96, so a shifted or swapped byte shows.
    for (std::size_t i = 0; i < bytes; ++i) display.data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::vector<std::uint8_t> expected = display.data;
    if (c.type == 5) {
      // Replaces the pattern with -1000, -1003 and so on, and expects the same numbers as doubles.
      // Both types have 8 bytes, so the sample keeps its length. memcpy is used because the
      // buffers are plain byte vectors.
      for (std::size_t i = 0; i < bytes / 8; ++i) {
        std::int64_t value = -1000 - static_cast<std::int64_t>(i) * 3;
        std::memcpy(display.data.data() + i * 8, &value, 8);
        const double asDouble = static_cast<double>(value);
        std::memcpy(expected.data() + i * 8, &asDouble, 8);
      }
    }
    // Taken after Configure, so the search below covers just the entries added by this
    // publication.
    const std::size_t logBefore = Logged().size();
    const auto got = PublishOne();
    EXPECT_EQ(got.meta.bytes_per_pixel, c.bytesPerPixel);
    EXPECT_EQ(got.meta.data_type, c.dataType);
    EXPECT_EQ(got.data, expected);
    const auto log = Logged();
    const bool logged = std::find(log.begin() + static_cast<long>(logBefore), log.end(),
                                  std::string("2 ") + (c.logText != nullptr ? c.logText : "")) != log.end();
    EXPECT_EQ(logged, c.logText != nullptr);
  }
}

TEST_F(PublisherTest, NeverSendsMoreThanTheDisplayBufferHolds) {
  Configure(kZyndttPixelDouble, 4, 4);
  auto& display = publisher_->Buffer(0);
  display.nx = 64;  // a record that claims more than was allocated
  display.ny = 64;
  // The record claims 64 x 64 x 8 = 32768 bytes but 128 were allocated. Trusting the claim would
  // read far past the end of the buffer.
  EXPECT_EQ(PublishOne().data.size(), 4u * 4u * 8u);
}

TEST_F(PublisherTest, TheByteSwapFlagDescribesThePixelsSent) {
  Configure(kZyndttPixelInt16, 2, 2);
  // No new Configure is needed: the flag is taken from the buffer record at each publication.
  publisher_->Buffer(0).byteOrder = 0;  // big-endian pixels
  EXPECT_EQ(PublishOne().meta.byte_swap, 0);
  publisher_->Buffer(0).byteOrder = 1;
  EXPECT_EQ(PublishOne().meta.byte_swap, 1);
}

TEST_F(PublisherTest, ConfigureFailures) {
  std::mutex mutex;
  // With zero display buffers Configure has to fail before it tries to register, so no broker
  // address is needed.
  Publisher none(mutex, 0, nullptr);
  EXPECT_EQ(none.Configure("disp", 4, 4), -1);
  EXPECT_STREQ(none.ErrMsg(), "no display buffers available");
  EXPECT_EQ(none.NumBuf(), 0);

  Publisher unreachable(mutex, 1, nullptr);
  const std::string dead = WexBrokerKit::DeadUri();
  unreachable.BrokerAddress(dead);
  EXPECT_EQ(unreachable.Configure("disp", 4, 4), -1);
  EXPECT_EQ(std::string(unreachable.ErrMsg()), "WEX publisher registration failed: " + dead + " - disp");
  // A failed registration must not leave the publisher marked as registered.
  EXPECT_EQ(unreachable.Registered(), 0);
}

TEST_F(PublisherTest, LifeCycleAndLogTexts) {
  EXPECT_EQ(publisher_->Type(), "WEX");
  EXPECT_EQ(publisher_->NumBuf(), 2);
  // -1 means that nothing has been published yet. The first sample makes it 0, and Shutdown puts
  // it back to -1.
  EXPECT_EQ(publisher_->IdxOut(), -1);
  Configure(kZyndttPixelInt16, 2, 2);
  PublishOne();
  EXPECT_EQ(publisher_->IdxOut(), 0);
  publisher_->Shutdown();
  EXPECT_TRUE(publisher_->Buffer(0).data.empty());
  EXPECT_EQ(publisher_->IdxOut(), -1);
  EXPECT_EQ(publisher_->BufferCount(), 0);
  const auto log = Logged();
  for (const char* text : {"2 creating wex publisher", "2 registering to broker", "2 data type SINT16", "2 shutting down"}) {
    EXPECT_NE(std::find(log.begin(), log.end(), text), log.end()) << text;
  }
  std::mutex mutex;
  // This publisher is never configured, so it shows the default address without connecting to it.
  // It also runs without a logger.
  Publisher defaults(mutex, nullptr);
  EXPECT_EQ(defaults.BrokerAddress(), "tcp://127.0.0.1:5010");
}

}  // namespace

namespace {

// A publisher that uses the buffer protocol: Publish gives the buffer back
// through the derived Unlock before the sample goes out.
class UnlockingPublisher : public Publisher {
 public:
  using Publisher::Publisher;
  // Records the index and reports success, so the test can see which buffer was given back.
  int Unlock(int idx) override {
    unlocked.push_back(idx);
    return 0;
  }
  std::vector<int> unlocked;
};

TEST_F(PublisherTest, PublishUnlocksThroughADerivedClass) {
  std::mutex mutex;
  UnlockingPublisher derived(mutex, nullptr);
  derived.BrokerAddress(broker_.Uri());
  ASSERT_EQ(derived.Configure("derived", 2, 2), 0) << derived.ErrMsg();
  derived.Publish(1);
  derived.Publish(1);
  // Each Publish(1) gives back display buffer 0 once, through the override. Nobody subscribes to
  // this stream, and the buffer is released all the same.
  EXPECT_EQ(derived.unlocked, (std::vector<int>{0, 0}));
}

}  // namespace
