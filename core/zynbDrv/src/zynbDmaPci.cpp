// The PCI DMA frame source: frames that the interface board writes by DMA
// into the kernel driver's memory, mapped read-only into the process.
//
// Every device call goes through the zynbDevIo table so that the tests can
// put a fake DMA device behind it. The frame count is the driver's; this
// back end keeps no private state.
//
// The mapping length is formed in 64 bits from what the driver returned, and
// a product that does not fit size_t is refused: a ring of 4 GiB or more must
// never be mapped short while the frame pointers run past its end.
#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "zyn/drv/zynbDevIo.h"
#include "zyn/drv/zynbDma.h"
#include "zyn/drv/zynbDmaPci.h"
#include "zynbDmaCommon.h"

using zynbdma::CheckOpen;
using zynbdma::Msg;

namespace {

constexpr size_t kMaxPath = 255;

// Leaves errno as the call set it; callers build their error text from it before doing anything
// else.
int PciRequest(const zynb_dma_dev_t* dev, unsigned long number, void* argument = nullptr) {
  return zynbDevIo().ioctl(dev->fd, number, argument);
}

// "s<mode>:<path>" gives the wait mode and the text after the first colon;
// any other name is the path itself. The path is the tail of `name`: no
// copy, so opening allocates nothing.
void ParsePciName(const char* name, unsigned& mode, const char*& path) {
  // These defaults come first so that each early return leaves the whole name as the path.
  // "s2:/dev/x" gives mode 2 and "/dev/x", while "s:/dev/x", "s2:" and "sx:/dev/x" stay unsplit
  // with mode 0.
  mode = 0;
  path = name;
  const char* colon = std::strchr(name, ':');
  if (colon == nullptr || name[0] != 's' || colon == name + 1 || colon[1] == '\0') return;
  unsigned long long value = 0;
  for (const char* p = name + 1; p < colon; ++p) {
    if (*p < '0' || *p > '9') return;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the number is.
    if (value > UINT_MAX) return;
  }
  mode = static_cast<unsigned>(value);
  path = colon + 1;
}

// Clearing the pointer makes a second call harmless, which Alloc, Free and Close rely on, since
// each of them calls this. buffer_size has to remain the exact length given to mmap.
void Unmap(zynb_dma_dev_t* dev) {
  if (dev->buffer != nullptr) zynbDevIo().munmap(dev->buffer, static_cast<size_t>(dev->buffer_size));
  dev->buffer = nullptr;
  dev->buffer_size = 0;
}

}  // namespace

extern "C" {

int zynbDmaPciOpen(const char* name, zynb_dma_dev_t* dev, char* msg) {
  unsigned mode = 0;
  const char* path = "";
  ParsePciName(name != nullptr ? name : "", mode, path);
  // The state is filled in before the first possible failure, so a Close after a failed open finds
  // no stale mapping.
  dev->wait_mode = static_cast<int>(mode);
  dev->active = 0;
  dev->buffer = nullptr;
  dev->buffer_size = 0;
  dev->count = 0;
  dev->priv = nullptr;
  if (std::strlen(path) > kMaxPath) {
    Msg(msg, "cannot open DMA device %s - %s", path, std::strerror(ENAMETOOLONG));
    return -1;
  }
  dev->fd = zynbDevIo().open(path, O_RDWR);
  if (dev->fd < 0) {
    Msg(msg, "cannot open DMA device %s - %s", path, std::strerror(errno));
    return -1;
  }
  zynbDevIo().fcntl(dev->fd, F_SETFD, FD_CLOEXEC);  // best effort
  if (mode != 0) {
    int value = static_cast<int>(mode);
    // The result is ignored, but wait_mode stays set and still decides how zynbDmaPciWait treats
    // the driver's answers.
    PciRequest(dev, ZYNB_DMA_IOC_WAIT_MODE, &value);  // older drivers lack it
  }
  return 0;
}

int zynbDmaPciAlloc(zynb_dma_dev_t* dev, void** frames, int nframes, uint64_t frame_size, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  // The request record holds the size as a signed 32-bit number; a larger one would be cut in the
  // conversion.
  if (frame_size > static_cast<uint64_t>(INT_MAX)) {
    Msg(msg, "DMA frame size %llu out of range (max %d)", static_cast<unsigned long long>(frame_size), INT_MAX);
    return -1;
  }
  // Sent before the allocation request; 0 sends nothing and leaves the driver's setting alone.
  if (dev->pp_mode != 0) {
    int mode = dev->pp_mode;
    if (PciRequest(dev, ZYNB_DMA_IOC_PP_MODE, &mode) < 0) {
      Msg(msg, "DMA-PP-MODE ioctl-error - %s", std::strerror(errno));
      return -1;
    }
  }
  // Used in both directions: it carries the requested count and size to the driver, and the values
  // read back decide the mapping. If 8 frames are asked for and 6 of 4096 bytes come back, 24576
  // bytes are mapped, frames[0] to frames[5] are set and the last two entries keep their old
  // content.
  int32_t record[2] = {nframes, static_cast<int32_t>(frame_size)};
  if (PciRequest(dev, ZYNB_DMA_IOC_ALLOC, record) < 0) {
    Msg(msg, "DMA kernel memory allocation error");
    return -1;
  }
  // The driver may lower the frame count; it never gets more pointers than
  // the caller's array holds.
  const int got = record[0] < 0 ? 0 : (record[0] > nframes ? nframes : record[0]);
  const uint64_t size = record[1] < 0 ? 0 : static_cast<uint64_t>(record[1]);
  // The old mapping goes only once the driver has accepted the new request; after this, frame
  // pointers from an earlier Alloc are invalid, even if the mmap below fails.
  Unmap(dev);
  if (size == 0) {
    for (int i = 0; i < got; ++i) frames[i] = nullptr;
    return 0;
  }
  if (got == 0) return 0;
  const uint64_t length = static_cast<uint64_t>(got) * size;  // below 2^62: no overflow
  if (length > SIZE_MAX) {
    Msg(msg, "DMA - memory map error - %s", std::strerror(EOVERFLOW));
    return -1;
  }
  // Read-only and shared: the frames show what is written to the driver's memory, and a write
  // through a frame pointer would fault.
  void* mapped = zynbDevIo().mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, dev->fd, 0);
  if (mapped == MAP_FAILED) {
    Msg(msg, "DMA - memory map error - %s", std::strerror(errno));
    return -1;
  }
  dev->buffer = mapped;
  dev->buffer_size = length;
  for (int i = 0; i < got; ++i) frames[i] = static_cast<char*>(mapped) + static_cast<uint64_t>(i) * size;
  return 0;
}

// The mapping is released as a whole; nframes only says how many of the caller's pointers are
// cleared.
void zynbDmaPciFree(zynb_dma_dev_t* dev, void** frames, int nframes) {
  if (dev != nullptr) Unmap(dev);
  if (frames == nullptr) return;
  for (int i = 0; i < nframes; ++i) frames[i] = nullptr;
}

int zynbDmaPciStop(zynb_dma_dev_t* dev, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  // Cleared before the abort request, so a polling Wait whose next request fails finds the flag
  // down and ends. It stays down even if the abort is refused.
  __atomic_store_n(&dev->active, 0, __ATOMIC_RELEASE);  // Stop may come from another thread
  if (PciRequest(dev, ZYNB_DMA_IOC_ABORT) < 0) {
    Msg(msg, "DMA-ABORT ioctl-error - %s", std::strerror(errno));
    return -1;
  }
  return 0;
}

int zynbDmaPciInit(zynb_dma_dev_t* dev, void* /*unused*/, int /*nframes*/, uint64_t /*frame_size*/,
                   uint32_t* start_count, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  if (PciRequest(dev, ZYNB_DMA_IOC_RESET) < 0) {
    Msg(msg, "DMA-RESET ioctl-error - %s", std::strerror(errno));
    return -1;
  }
  if (dev->channel >= 0) {
    int channel = dev->channel;
    if (PciRequest(dev, ZYNB_DMA_IOC_CHAN_SELECT, &channel) < 0) {
      Msg(msg, "DMA-CHAN-SELECT ioctl-error - %s", std::strerror(errno));
      return -1;
    }
  }
  // The first reset ran before the channel was selected; this one follows the selection, and is
  // also sent when no channel is set.
  if (PciRequest(dev, ZYNB_DMA_IOC_RESET) < 0) {
    Msg(msg, "DMA-RESET ioctl-error - %s", std::strerror(errno));
    return -1;
  }
  // Read before the start request, so frames of the new run are not part of it. Callers subtract
  // it: with a start of 40, a later count of 43 means three frames.
  uint32_t start = 0;
  if (PciRequest(dev, ZYNB_DMA_IOC_DONECOUNT, &start) < 0) {
    Msg(msg, "DMA-DONECOUNT ioctl-error - %s", std::strerror(errno));
    return -1;
  }
  if (start_count != nullptr) *start_count = start;
  if (PciRequest(dev, ZYNB_DMA_IOC_START) < 0) {
    Msg(msg, "DMA-START ioctl-error - %s", std::strerror(errno));
    // The null message keeps the text of the failed start from being overwritten.
    zynbDmaPciStop(dev, nullptr);
    return -1;
  }
  __atomic_store_n(&dev->active, 1, __ATOMIC_RELEASE);
  return 0;
}

int zynbDmaPciWait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg) {
  // On a closed or stopped device the wait returns 0 at once with a fresh stamp, so success alone
  // does not prove that a frame has arrived.
  if (dev->fd >= 0 && __atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) != 0) {
    if (dev->wait_mode == 0) {
      if (PciRequest(dev, ZYNB_DMA_IOC_WAIT) < 0) {
        Msg(msg, "DMA-WAIT ioctl-error - %s", std::strerror(errno));
        return -1;
      }
    } else if (dev->wait_mode == 1) {
      // In this mode a failed request gives 1, not -1, and leaves the stamp unwritten.
      // zynbDmaWaitTmo2 passes the 1 on even after its deadline, since it only converts negative
      // results.
      if (PciRequest(dev, ZYNB_DMA_IOC_WAIT) != 0) {
        Msg(msg, "%s", "");
        return 1;
      }
    } else {
      // Busy polling; a timed wait's deadline (or a Stop) ends it.
      const int64_t deadline = zynbdma::Deadline();
      // Repeats without sleeping on any nonzero answer, whatever errno says, so it keeps a CPU
      // busy. The request comes before both checks, so a frame that is ready is taken even when
      // the deadline has already passed.
      while (PciRequest(dev, ZYNB_DMA_IOC_WAIT) != 0) {
        if (__atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) == 0) {
          Msg(msg, "DMA transfer aborted");
          return -1;
        }
        if (deadline != 0 && zynbdma::MonoNs() >= deadline) {
          Msg(msg, "timeout");
          return -1;
        }
      }
    }
  }
  *stamp = zynbTimeStamp64();
  return 0;
}

// Resets the driver only; the active flag and the mapping stay as they are.
int zynbDmaPciClr(zynb_dma_dev_t* dev, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  if (PciRequest(dev, ZYNB_DMA_IOC_RESET) < 0) {
    Msg(msg, "DMA-RESET ioctl-error - %s", std::strerror(errno));
    return -1;
  }
  return 0;
}

int zynbDmaPciGetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  // The driver's answer goes straight into the caller's word, which must not be null;
  // zynbDmaGetCnt makes sure of that.
  if (PciRequest(dev, ZYNB_DMA_IOC_DONECOUNT, count) < 0) {
    Msg(msg, "DMA-DONECOUNT ioctl-error - %s", std::strerror(errno));
    return -1;
  }
  return 0;
}

int zynbDmaPciStat(zynb_dma_dev_t* dev, uint32_t* word1, uint32_t* word2, char* msg) {
  // No request goes to the driver: after the open check both words are simply 0.
  return zynbDma0Stat(dev, word1, word2, msg);
}

int zynbDmaPciOverflow(zynb_dma_dev_t* dev, char* msg) {
  if (dev->fd < 0) return 0;
  uint32_t flags = 0;
  // A driver that refuses the request counts as "no overflow", so such a failure does not end an
  // acquisition.
  if (PciRequest(dev, ZYNB_DMA_IOC_OVERFLOW, &flags) < 0 || flags == 0) return 0;
  // Bits 0 and 1 select the texts, so flags of 3 name both errors; other bits add no text but
  // still make the result nonzero.
  Msg(msg, "acquisition error -%s%s", (flags & 1U) != 0 ? " DMA-FIFO overflow" : "",
      (flags & 2U) != 0 ? " IPP overrun" : "");
  return static_cast<int>(flags);
}

int zynbDmaPciIppCfg(zynb_dma_dev_t* dev, int set, const uint32_t* params, int nparams, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  // A negative set number means there is nothing to configure and counts as success, even before
  // the parameter count is checked.
  if (set < 0) return 0;
  if (nparams > ZYNB_DMA_IPP_MAX) {
    Msg(msg, "too many IPP parameters (max %d)", ZYNB_DMA_IPP_MAX);
    return -1;
  }
  // The set number comes first, then the parameters; unused places stay zero. Set 2 with the
  // single parameter 7 is sent as 2, 7 and zeros, and nparams itself is not passed on.
  uint32_t record[1 + ZYNB_DMA_IPP_MAX] = {};
  record[0] = static_cast<uint32_t>(set);
  if (params != nullptr && nparams > 0) std::memcpy(record + 1, params, sizeof(uint32_t) * static_cast<size_t>(nparams));
  if (PciRequest(dev, ZYNB_DMA_IOC_IPP_CFG, record) < 0) {
    Msg(msg, "dma ipp-cfg ioctl-error - %s", std::strerror(errno));
    return -1;
  }
  return 0;
}

int zynbDmaPciDevRd(zynb_dma_dev_t* dev, int address, uint32_t* value, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  // Word 2 carries the address and word 1 brings back the value; DevWr uses the same layout.
  uint32_t record[4] = {0, 0, static_cast<uint32_t>(address), 0};
  if (PciRequest(dev, ZYNB_DMA_IOC_REG_READ, record) < 0) {
    Msg(msg, "ioctl error - %s", std::strerror(errno));
    return -1;
  }
  *value = record[1];
  return 0;
}

int zynbDmaPciDevWr(zynb_dma_dev_t* dev, int address, int value, char* msg) {
  if (CheckOpen(dev, msg) < 0) return -1;
  // A negative value is sent as its 32-bit pattern, so -1 becomes 0xffffffff.
  uint32_t record[4] = {0, static_cast<uint32_t>(value), static_cast<uint32_t>(address), 0};
  if (PciRequest(dev, ZYNB_DMA_IOC_REG_WRITE, record) < 0) {
    Msg(msg, "ioctl error - %s", std::strerror(errno));
    return -1;
  }
  return 0;
}

int zynbDmaPciClose(zynb_dma_dev_t* dev, char* msg) {
  // Closing the descriptor does not remove a mapping, so it has to be released separately.
  Unmap(dev);
  if (dev->fd >= 0) {
    if (zynbDevIo().close(dev->fd) < 0) {
      Msg(msg, "error closing DMA device - %s", std::strerror(errno));
      return -1;
    }
    dev->fd = -1;
  }
  return 0;
}

// The entries are positional. Close, Stop, Clr and Overflow share one signature, so swapping two
// of them would still compile.
const zynb_dma_ops_t zynbDmaPci = {zynbDmaPciAlloc, zynbDmaPciFree,   zynbDmaPciOpen,     zynbDmaPciClose,
                                   zynbDmaPciInit,  zynbDmaPciStop,   zynbDmaPciClr,      zynbDmaPciGetCnt,
                                   zynbDmaPciWait,  zynbDmaPciStat,   zynbDmaPciOverflow, zynbDmaPciIppCfg,
                                   zynbDmaPciDevRd, zynbDmaPciDevWr,  {nullptr, nullptr}};

}  // extern "C"
