// The generic frame-source functions: back-end choice by name, defaults of
// the device state, dispatch into the handle's operations and the timed wait.
//
// The by-value functions dispatch through the copy's device-state pointer,
// which zynbDmaOpen pointed at the opened handle's own state; a handle that
// was never opened (null pointer or null operation) gets "DMA-device is not
// open" instead of a jump through a null pointer.
#include <cstring>

#include "zyn/drv/zynbDma.h"
#include "zynbDmaCommon.h"

using zynbdma::Msg;

extern "C" {

// Hook that zynbDmaOpen asks before its own name rules. A nonzero result means the operations in
// the handle are used as the hook left them; a null hook or the result 0 leads to TableFor.
zynb_dma_select_f zynbDmaApiSelect = nullptr;

}  // extern "C"

namespace {

// The comparison is exact: "None" matches, but "nOne" does not and would be opened as a PCI device
// path.
bool IsNullName(const char* name) {
  static const char* const kNames[] = {"sim", "SIM", "xxx", "XXX", "none", "NONE", "None"};
  if (name[0] == '\0') return true;
  for (const char* candidate : kNames) {
    if (std::strcmp(name, candidate) == 0) return true;
  }
  return false;
}

// The colon belongs to the prefix: "tcp:host" selects the TCP table, while plain "tcp" falls
// through to the PCI table. The back end's Open still receives the whole name, prefix included.
const zynb_dma_ops_t& TableFor(const char* name) {
  if (IsNullName(name)) return zynbDma0;
  if (std::strncmp(name, "tcp:", 4) == 0) return zynbAcqTcp;
  if (std::strncmp(name, "udp:", 4) == 0) return zynbAcqUdp;
  return zynbDmaPci;
}

// A new operation needs a line here as well, otherwise the handle keeps whatever value the slot
// had before. A null slot is copied as null and caught later by the callers' checks.
void CopyTable(zynb_dma_t* h, const zynb_dma_ops_t& ops) {
  h->Alloc = ops.Alloc;
  h->Free = ops.Free;
  h->Open = ops.Open;
  h->Close = ops.Close;
  h->Init = ops.Init;
  h->Stop = ops.Stop;
  h->Clr = ops.Clr;
  h->GetCnt = ops.GetCnt;
  h->Wait = ops.Wait;
  h->Stat = ops.Stat;
  h->Overflow = ops.Overflow;
  h->IppCfg = ops.IppCfg;
  h->DevRd = ops.DevRd;
  h->DevWr = ops.DevWr;
}

// Runs before the back end's Open, which may then overwrite these values. The -1 in fd is what
// CheckOpen takes for "not open", and the -1 in channel makes the PCI Init skip its channel
// selection. The memset drops any buffer or descriptor still recorded, so close a handle before
// opening it again.
void Defaults(zynb_dma_dev_t* dev) {
  std::memset(dev, 0, sizeof(*dev));
  dev->fd = -1;
  dev->unit_size = 2;
  dev->timeout = -1;
  dev->channel = -1;
  dev->cpu2 = -1;
  dev->settle_us = 12000;
  dev->keep_group = 1;
  dev->decimation = 1;
  dev->rate = 0.0;
  dev->term_fd[0] = 0;
  dev->term_fd[1] = 0;
}

// True when `op` can be called on the handle; otherwise writes the text.
template <typename Op>
bool Usable(const zynb_dma_t& h, Op op, char* msg) {
  if (op != nullptr && h.devp != nullptr) return true;
  Msg(msg, "DMA-device is not open");
  return false;
}

// A negative count becomes 0, so the loops over the frame array in the back ends run zero times.
int NonNegative(int frames) { return frames < 0 ? 0 : frames; }

}  // namespace

extern "C" {

int zynbDmaOpen(const char* name, zynb_dma_t* h, char* msg) {
  if (h == nullptr) {
    Msg(msg, "no DMA handle given");
    return -1;
  }
  // From here on neither the hook nor the string comparisons can meet a null name.
  if (name == nullptr) name = "";
  const zynb_dma_select_f hook = zynbDmaApiSelect;
  if (hook == nullptr || hook(name, h, msg) == 0) CopyTable(h, TableFor(name));
  // Copies of the handle carry this address, so they all work on this one device state; the opened
  // handle must stay where it is and outlive them. Whatever the hook wrote into devp or dev is
  // replaced here.
  h->devp = &h->dev;
  h->opened_word = nullptr;
  Defaults(&h->dev);
  // After a failure the operations and devp stay set, so Usable still accepts the handle; the fd
  // of -1 is then what makes CheckOpen refuse it.
  if (h->Open == nullptr || h->Open(name, &h->dev, msg) < 0) {
    if (h->Open == nullptr) Msg(msg, "no Open operation in the DMA table");
    h->dev.fd = -1;
    h->opened = 0;
    return -1;
  }
  h->opened = 1;
  return 0;
}

int zynbDmaClose(zynb_dma_t* h, char* msg) {
  if (h == nullptr) {
    Msg(msg, "no DMA handle given");
    return -1;
  }
  int result = 0;
  // The handle counts as closed even when the back end reports an error; only the result tells the
  // caller.
  if (h->Close != nullptr && h->devp != nullptr) result = h->Close(h->devp, msg);
  h->opened = 0;
  if (h->devp != nullptr) h->devp->fd = -1;
  return result;
}

int zynbDmaInit(zynb_dma_t* h, void* unused, int nframes, uint64_t frame_size, uint32_t* start_count,
                char* msg) {
  if (h == nullptr || !Usable(*h, h->Init, msg)) return -1;
  return h->Init(h->devp, unused, NonNegative(nframes), frame_size, start_count, msg);
}

int zynbDmaAlloc(zynb_dma_t h, void** frames, int nframes, uint64_t frame_size, char* msg) {
  if (!Usable(h, h.Alloc, msg)) return -1;
  return h.Alloc(h.devp, frames, NonNegative(nframes), frame_size, msg);
}

void zynbDmaFree(zynb_dma_t h, void** frames, int nframes) {
  if (h.Free == nullptr || h.devp == nullptr) return;
  h.Free(h.devp, frames, NonNegative(nframes));
}

int zynbDmaStop(zynb_dma_t h, char* msg) {
  if (!Usable(h, h.Stop, msg)) return -1;
  return h.Stop(h.devp, msg);
}

int zynbDmaClr(zynb_dma_t h, char* msg) {
  if (!Usable(h, h.Clr, msg)) return -1;
  return h.Clr(h.devp, msg);
}

int zynbDmaGetCnt(zynb_dma_t h, uint32_t* count, char* msg) {
  if (!Usable(h, h.GetCnt, msg)) return -1;
  uint32_t ignored = 0;
  // Back ends store through the pointer without testing it, so a null one is replaced by a local
  // word.
  return h.GetCnt(h.devp, count != nullptr ? count : &ignored, msg);
}

int zynbDmaWait2(zynb_dma_t h, uint64_t* stamp, char* msg) {
  if (!Usable(h, h.Wait, msg)) return -1;
  uint64_t ignored = 0;
  return h.Wait(h.devp, stamp != nullptr ? stamp : &ignored, msg);
}

int zynbDmaWait(zynb_dma_t h, char* msg) { return zynbDmaWait2(h, nullptr, msg); }

int zynbDmaWaitTmo2(zynb_dma_t h, uint64_t* stamp, int seconds, char* msg) {
  // Zero or negative seconds set no new deadline; they do not mean "return at once".
  if (seconds <= 0) return zynbDmaWait2(h, stamp, msg);
  const int64_t deadline = zynbdma::MonoNs() + static_cast<int64_t>(seconds) * 1000000000LL;
  // Must live until the wait has returned: the back end reads the deadline through
  // zynbdma::Deadline() on this same thread.
  zynbdma::DeadlineGuard guard(deadline);
  const int result = zynbDmaWait2(h, stamp, msg);
  // Only a failed wait past the deadline becomes -2, and its text is replaced. A frame that
  // arrives late still counts as success, and an earlier failure keeps its own code and text.
  if (result < 0 && zynbdma::MonoNs() >= deadline) {
    Msg(msg, "timeout");
    return -2;
  }
  return result;
}

int zynbDmaWaitTmo(zynb_dma_t h, int seconds, char* msg) { return zynbDmaWaitTmo2(h, nullptr, seconds, msg); }

int zynbDmaStat(zynb_dma_t h, uint32_t* word1, uint32_t* word2, char* msg) {
  if (!Usable(h, h.Stat, msg)) return -1;
  uint32_t ignored1 = 0;
  uint32_t ignored2 = 0;
  return h.Stat(h.devp, word1 != nullptr ? word1 : &ignored1, word2 != nullptr ? word2 : &ignored2, msg);
}

int zynbDmaOverflow(zynb_dma_t h, char* msg) {
  // Returns 0 instead of the usual -1, because callers such as the burst thread take any nonzero
  // value for an overflow.
  if (h.Overflow == nullptr || h.devp == nullptr) return 0;
  return h.Overflow(h.devp, msg);
}

int zynbDmaIppCfg(zynb_dma_t h, int set, const uint32_t* params, int nparams, char* msg) {
  if (!Usable(h, h.IppCfg, msg)) return -1;
  return h.IppCfg(h.devp, set, params, nparams, msg);
}

int zynbDmaDevRd(zynb_dma_t h, int address, uint32_t* value, char* msg) {
  if (!Usable(h, h.DevRd, msg)) return -1;
  uint32_t ignored = 0;
  return h.DevRd(h.devp, address, value != nullptr ? value : &ignored, msg);
}

int zynbDmaDevWr(zynb_dma_t h, int address, int value, char* msg) {
  if (!Usable(h, h.DevWr, msg)) return -1;
  return h.DevWr(h.devp, address, value, msg);
}

}  // extern "C"
