// Running out of memory in the exported functions of the driver library:
// every allocation of an opening or a transfer fails in turn, and each
// failure is a result of -1 with the function's own text, never an
// exception through the function, and leaves nothing open (the next call
// opens as if nothing had happened). The link functions make memory only
// for their failure texts and the module opening for its device text and
// chain packets: their answer is then "out of memory".
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zyn/drv/zynbCom.h"
#include "zyn/drv/zynbDevIo.h"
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

// A link device that allocates nothing itself (unlike the recording fake):
// the path kLinkPath opens /dev/null; every other path is missing. Link
// packets go through; reads fail with EIO and a status word of a link with
// a soft error; register requests are refused.
constexpr const char* kLinkPath = "/dev/zyn_link_without_memory_of_its_own";
constexpr int kSoftErrorStatus = 0x5500;

int QuietOpen(const char* path, int flags) {
  if (std::strcmp(path, kLinkPath) != 0) {
    errno = ENOENT;
    return -1;
  }
  return ::open("/dev/null", flags | O_CLOEXEC);
}
ssize_t QuietRead(int, void*, size_t) {
  errno = EIO;
  return -1;
}
ssize_t QuietWrite(int, const void*, size_t bytes) { return static_cast<ssize_t>(bytes); }
int QuietIoctl(int, unsigned long request, void* argument) {
  if (request == ZYNB_COM_IOC_STATUS) {
    *static_cast<int*>(argument) = kSoftErrorStatus;
    return 0;
  }
  if (request == ZYNB_COM_IOC_RD_LOCAL) {
    errno = EPERM;
    return -1;
  }
  return 0;
}

struct QuietLinkDevice {
  QuietLinkDevice() {
    table = *zynbDevIoDefault();
    table.open = QuietOpen;
    table.read = QuietRead;
    table.write = QuietWrite;
    table.ioctl = QuietIoctl;
    before = zynbDevIoSet(&table);
  }
  ~QuietLinkDevice() { zynbDevIoSet(before); }
  zynb_devio_t table{};
  const zynb_devio_t* before = nullptr;
};

long OpenDescriptors() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(DrvAlloc, LinkFunctionsAnswerAFailedAllocationWithATextAndLeaveNothingOpen) {
  if (!zynbAllocFault::Available())
    GTEST_SKIP() << "this test program cannot replace operator new (sanitizer runtime linked in)";
  QuietLinkDevice device;
  std::string msg;
  const int fd = zynbComOpen(kLinkPath, msg);
  ASSERT_GE(fd, 0) << msg;
  char buffer[16] = {};
  zynb_mod_t handle{};
  const std::string linkModule = std::string(kLinkPath) + ":3";
  struct Row {
    const char* name;
    std::function<int()> call;
    const char* whole;  // the text when memory is there
  };
  const Row rows[] = {
      {"zynbComOpen of a missing device", [&] { return zynbComOpen("/dev/zyn_missing", msg); },
       "cannot open device /dev/zyn_missing - No such file or directory"},
      {"zynbComRead after EIO", [&] { return zynbComRead(fd, buffer, 16, msg); },
       "read error (0x00005500) - link soft error"},
      {"zynbComWrite of nothing open", [&] { return zynbComWrite(-1, buffer, 16, msg); }, "device is not open"},
      {"zynbComReadLocal refused", [&] {
         int value = 0;
         return zynbComReadLocal(fd, 4, value, msg);
       },
       "ioctl error - Operation not permitted"},
      {"zynbModOpen on the link", [&] {
         zynbModInit(&handle);
         const int result = zynbModOpen(linkModule.c_str(), &handle, msg);
         if (result == 0) zynbModClose(&handle, msg);
         return result;
       },
       nullptr},
      {"zynbModOpen on the register file", [&] {
         zynbModInit(&handle);
         const int result = zynbModOpen("sim:3", &handle, msg);
         if (result == 0) zynbModClose(&handle, msg);
         return result;
       },
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int result = 0;
    bool threw = false;
    // Each call starts with a text that holds no memory of its own, so
    // that even a short fixed text takes some.
    const auto call = [&] {
      std::string().swap(msg);
      try {
        result = row.call();
      } catch (...) {
        threw = true;
      }
    };
    call();
    if (row.whole != nullptr) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(msg, row.whole);
    } else {
      EXPECT_EQ(result, 0) << msg;
    }
    const long descriptors = OpenDescriptors();
    const long count = zynbAllocSweep(call, [&](long index) {
      SCOPED_TRACE("allocation " + std::to_string(index));
      EXPECT_FALSE(threw);
      threw = false;
      EXPECT_EQ(result, -1);
      EXPECT_EQ(msg, "out of memory");
      EXPECT_EQ(handle.fd, -1);
      EXPECT_EQ(handle.file, nullptr);
      EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
    });
    EXPECT_GT(count, 0) << "the call allocates nothing: the row tests nothing";
  }

  // The status texts the server's reports show, of a link with every fault.
  constexpr int kEveryFault = 0xE000;
  for (const auto text : {zynbComErrStr, zynbComStatStr}) {
    std::string out;
    bool threw = false;
    const long count = zynbAllocSweep(
        [&] {
          std::string().swap(out);
          try {
            text(kEveryFault, out);
          } catch (...) {
            threw = true;
          }
        },
        [&](long index) {
          SCOPED_TRACE("allocation " + std::to_string(index));
          EXPECT_FALSE(threw);
          threw = false;
          EXPECT_EQ(out, "out of memory");
        });
    EXPECT_GT(count, 0);
  }
  zynbComClose(fd);
}

}  // namespace
