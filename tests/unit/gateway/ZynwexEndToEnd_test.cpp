// zynwex between a frame export and a subscriber: big-endian frames of the
// export arrive as samples in host byte order with consecutive ids, and the
// program ends with 0 on SIGTERM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "zynbChildProcess.h"
#include "zynbShmExportKit.h"
#include "zynbShmPattern.h"
#include "zynbWexKit.h"
#include "zyndtt/zyndttFrame.h"

namespace {

TEST(ZynwexEndToEnd, BigEndianFramesArriveInHostOrderWithConsecutiveIds) {
  const std::string name = "gwE2e" + std::to_string(getpid());
  WexBrokerKit broker;
  ASSERT_TRUE(broker.Ok());
  WexCollector collector(broker.Uri(), "e2e");
  ASSERT_TRUE(collector.Ok());
  zynb_shmhdr_t header;
  header.nx = 16;
  header.ny = 16;
  header.bitpix = -16;
  header.byteOrder = 0;
  ShmExportKit exporter(name, header.DataBytes());
  ASSERT_TRUE(exporter.Ok()) << exporter.ErrText();
  ChildProcess zynwex({std::string(ZYN_BIN_DIR) + "/zynwex", "-shm", name, "-stream", "e2e", "-broker", broker.Uri()});
  ASSERT_TRUE(zynwex.Started());

  // Frames go out until the subscriber has seen three in a row (the first
  // ones may pass before zynwex and the subscriber are connected).
  long frame = 0;
  for (; frame < 3000 && collector.Received().size() < 3; ++frame) {
    const auto pixels = zynbShmPattern(header, frame);
    ASSERT_GE(exporter.Export(header, pixels.data(), pixels.size()), 0) << exporter.ErrText();
    usleep(10000);
  }
  ASSERT_TRUE(collector.WaitFor(3));
  EXPECT_EQ(zynwex.Stop(SIGTERM), 0);

  const auto received = collector.Received();
  zynb_shmhdr_t host = header;
  host.byteOrder = zyndttHostByteOrder();
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const auto& sample = received[i];
    ASSERT_TRUE(sample.valid);
    EXPECT_EQ(sample.meta.image_id, received[0].meta.image_id + static_cast<int>(i));
    EXPECT_EQ(sample.meta.number_pixels_x, 16);
    EXPECT_EQ(sample.meta.number_pixels_y, 16);
    EXPECT_EQ(sample.meta.data_type, 5);
    EXPECT_EQ(sample.meta.byte_swap, 1);
    ASSERT_EQ(sample.data.size(), header.DataBytes());
    // Pixel 0 of frame f holds 31 f: the whole frame must be frame f's.
    std::uint16_t first = 0;
    std::memcpy(&first, sample.data.data(), sizeof first);
    ASSERT_EQ(first % 31, 0);
    EXPECT_EQ(sample.data, zynbShmPattern(host, first / 31));
  }
}

}  // namespace
