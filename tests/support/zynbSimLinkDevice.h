// Puts a front-end simulator behind a fake link device.
//
// While the adapter lives, every packet written to the fake device goes to
// the simulator and every read is served from the simulator's reply, so
// that an interface that opens the (fake) link device talks to the same
// simulated board chain as an interface in simulation mode. Like the
// driver, a packet the simulator does not take fails the write with EIO,
// and the device's status word follows the simulator's link status. A link
// reset requested on the device resets the simulated chain, and a time-out
// set on the device becomes the simulator's, before the next packet.
//
// The adapter neither owns the device nor the simulator; both must outlive
// it. The destructor unplugs the handler.
#pragma once

#include "zyn/dfe/zynbSIM.h"
#include "zynbFakeLinkDevice.h"

class zynbSimLinkDevice {
 public:
  zynbSimLinkDevice(zynbFakeLinkDevice& device, zynbSIM& sim);
  ~zynbSimLinkDevice();
  zynbSimLinkDevice(const zynbSimLinkDevice&) = delete;
  zynbSimLinkDevice& operator=(const zynbSimLinkDevice&) = delete;

  zynbSIM& Sim() { return sim_; }

 private:
  void Follow_();

  zynbFakeLinkDevice& device_;
  zynbSIM& sim_;
  int resetsSeen_ = 0;
};
