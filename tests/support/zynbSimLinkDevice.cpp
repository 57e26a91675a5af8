/*
 * Two lambdas installed on the fake device carry its packets to and from the simulator, and each
 * first runs Follow_() to bring the time-out and any new link reset across.
 */
#include "zynbSimLinkDevice.h"

#include <cerrno>
#include <cstdint>
#include <span>

zynbSimLinkDevice::zynbSimLinkDevice(zynbFakeLinkDevice& device, zynbSIM& sim)
    : device_(device), sim_(sim), resetsSeen_(device.LinkResets()) {
  zynbFakeLinkDevice::PacketHandler handler;
  handler.write = [this](std::span<const uint32_t> words) -> long {
    Follow_();
    const int count = static_cast<int>(words.size());
    const int taken = sim_.Write(reinterpret_cast<const int*>(words.data()), count);
    // Refreshed even when words were refused: with 3 of 4 taken, the status is updated and the
    // write still returns -EIO.
    device_.SetStatus(static_cast<uint32_t>(sim_.Status()) & 0xFFFF);
    return taken < count ? -EIO : count;
  };
  handler.read = [this](std::span<uint32_t> words) -> long {
    Follow_();
    return sim_.Read(reinterpret_cast<int*>(words.data()), static_cast<int>(words.size()));
  };
  device_.SetStatus(static_cast<uint32_t>(sim_.Status()) & 0xFFFF);
  device_.SetPacketHandler(handler);
}

zynbSimLinkDevice::~zynbSimLinkDevice() { device_.SetPacketHandler({}); }

void zynbSimLinkDevice::Follow_() {
  if (const int timeout = device_.Timeout(); timeout >= 0) sim_.Timeout(timeout);
  const int resets = device_.LinkResets();
  // Several resets between two packets cause a single sim_.Reset(), and those counted before
  // construction cause none.
  if (resets == resetsSeen_) return;
  resetsSeen_ = resets;
  sim_.Reset();
}
