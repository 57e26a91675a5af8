// Running out of memory in the exported functions of the driver library:
// every allocation of an opening or a transfer fails in turn, and each
// failure is a result of -1 with the function's own text, never an
// exception through the function, and leaves nothing open (the next call
// opens as if nothing had happened).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zyn/drv/zynbDma.h"
#include "zyn/drv/zynbDmaRtSim.h"
#include "zyn/drv/zynbMod.h"
#include "zynbAllocFault.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

int RtSimOnly(const char* /*name*/, zynb_dma_t* h, char* /*msg*/) {
  std::memcpy(static_cast<void*>(h), &zynbDmaRtSim, 14 * sizeof(void*));
  return 1;
}

// Opens a frame source by name through the generic function (with the
// real-time simulation selected by the hook when asked) and closes it again
// when it opened.
struct DmaOpenRow {
  const char* name;
  bool rtSim;
  const char* text;
};

TEST(DrvAlloc, FrameSourcesAnswerAFailedAllocationWithTheirText) {
  if (!zynbAllocFault::Available())
    GTEST_SKIP() << "this test program cannot replace operator new (sanitizer runtime linked in)";
  const DmaOpenRow rows[] = {
      {"tcp:127.0.0.1:5000", false, "unable to allocate tcp-service structure"},
      {"tcp:5001", false, "unable to allocate tcp-service structure"},
      {"udp:cpu=1:S.239.1.2.3:lo:127.0.0.1:5002", false, "unable to allocate udp-service structure"},
      {"simulated frames", true, "unable to allocate synchronization structure"},
  };
  for (const DmaOpenRow& row : rows) {
    SCOPED_TRACE(row.name);
    zynb_dma_t h{};
    char msg[ZYNB_DMA_MSG_SIZE] = "";
    int result = 0;
    bool threw = false;
    const auto open = [&] {
      std::memset(static_cast<void*>(&h), 0, sizeof(h));
      msg[0] = '\0';
      zynbDmaApiSelect = row.rtSim ? RtSimOnly : nullptr;
      try {
        result = zynbDmaOpen(row.name, &h, msg);
      } catch (...) {
        threw = true;
      }
      zynbDmaApiSelect = nullptr;
      if (result == 0) zynbDmaClose(&h, nullptr);
    };
    const long count = zynbAllocSweep(open, [&](long index) {
      SCOPED_TRACE("allocation " + std::to_string(index));
      EXPECT_FALSE(threw);
      EXPECT_EQ(result, -1);
      EXPECT_STREQ(msg, row.text);
      EXPECT_EQ(h.opened, 0);
      EXPECT_EQ(h.dev.fd, -1);
    });
    EXPECT_GT(count, 0) << "the opening allocates nothing: the table tests nothing";
  }
}

// The module transfers on the simulated register file: the route and the
// packets of a transfer grow with its count.
TEST(DrvAlloc, ModuleTransfersAnswerAFailedAllocationWithTheirText) {
  if (!zynbAllocFault::Available())
    GTEST_SKIP() << "this test program cannot replace operator new (sanitizer runtime linked in)";
  zynbScopedVirtualClock clock;
  zynbFakeLinkDevice device;
  zynb_mod_t handle{};
  std::string msg;
  ASSERT_EQ(zynbModOpen("sim:3", &handle, msg), 0) << msg;
  std::vector<uint32_t> words(64, 7);
  struct Row {
    const char* name;
    std::function<int()> call;
  };
  const Row rows[] = {
      {"write", [&] { return zynbModWrite(&handle, 0x40, words.data(), 64, msg); }},
      {"read", [&] { return zynbModRead(&handle, 0x40, words.data(), 64, msg); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int result = 0;
    bool threw = false;
    const auto transfer = [&] {
      msg.clear();
      try {
        result = row.call();
      } catch (...) {
        threw = true;
      }
    };
    const long count = zynbAllocSweep(transfer, [&](long index) {
      SCOPED_TRACE("allocation " + std::to_string(index));
      EXPECT_FALSE(threw);
      EXPECT_EQ(result, -1);
      EXPECT_EQ(msg, "cannot allocate transfer fifo");
    });
    EXPECT_GT(count, 0);
    transfer();
    EXPECT_EQ(result, 64) << msg;
  }
  zynbModClose(&handle, msg);
}

}  // namespace
