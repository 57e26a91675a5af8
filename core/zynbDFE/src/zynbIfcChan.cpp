// The data-channel and real-time network settings: a software copy in the
// interface, sent by procedure call while the interface is remote.
//
// The copy changes only after the front end took a setting, so that a
// failed call leaves what the front end really has (as far as we know) and
// the next online push repeats the last good values. Going online at a
// protocol level above 0 pushes the whole copy, which is how settings made
// while offline reach the front end.
//
// Payloads: 4-byte fields are copied with RpcCopy (the interface's payload
// byte order), 2-byte fields likewise from their low 16 bits, single bytes
// as they are. The request buffer is the reply buffer.
#include <cstdint>
#include <vector>

#include "zyn/dfe/zynbIFC.h"

namespace {

// Setters and getters share one shape: the arguments are checked, ChanRemote_ chooses between the
// front end and the software copy, a Payload lays out the bytes and ChanRpc_ exchanges them.
// Remote getters hand out the front end's answer without storing it, so reading never changes what
// a later push will send. PushDataChannels_ replays the stored settings through the ordinary
// setters, so their layouts and error handling apply to it too.
enum : int {
  kSetRtmsNet = 0x000E0001,
  kGetRtmsNet = 0x000E0002,
  kSetChanEnable = 0x000E0003,
  kGetChanEnable = 0x000E0004,
  kSetChanIp = 0x000E0005,
  kGetChanIp = 0x000E0006,
  kSetChanZidiv = 0x000E0007,
  kGetChanZidiv = 0x000E0008,
  kSetChanRtms = 0x000E0009,
  kGetChanRtms = 0x000E000A,
  kSetChanSrc = 0x20100001,
  kGetChanSrc = 0x20100002,
  kChanDrop = 0x20100003,
  kSetChanBits = 0x20F00001,
  kGetChanBits = 0x20F00002,
  kSetChanShift = 0x20F00003,
  kGetChanShift = 0x20F00004,
};

// Field access of one payload in the interface's byte order.
class Payload {
 public:
  // Bytes start at zero, so gaps a setter does not fill, and the whole request of a getter apart
  // from the channel number, go out as zeros.
  Payload(zynbIFC& ifc, size_t size) : ifc_(ifc), bytes(size, 0) {}
  // Offsets are not checked here or in the other accessors: the field must fit in the size given
  // to the constructor.
  void Put32(size_t at, uint32_t value) { ifc_.RpcCopy(&bytes[at], &value, 4, 1); }
  // Higher bits are lost: 70000 is sent as 4464.
  void Put16(size_t at, int value) {
    const auto v = static_cast<uint16_t>(value & 0xFFFF);
    ifc_.RpcCopy(&bytes[at], &v, 2, 1);
  }
  void Put8(size_t at, int value) { bytes[at] = static_cast<unsigned char>(value & 0xFF); }
  uint32_t Get32(size_t at) const {
    uint32_t v = 0;
    ifc_.RpcCopy(&v, &bytes[at], 4, 1);
    return v;
  }
  // The value is widened without a sign, so it lies in 0..65535 and a -1 stored by Put16 comes
  // back as 65535.
  int Get16(size_t at) const {
    uint16_t v = 0;
    ifc_.RpcCopy(&v, &bytes[at], 2, 1);
    return v;
  }
  // The byte is read as signed: 0x7F gives 127 and 0xFF gives -1.
  int GetS8(size_t at) const { return static_cast<signed char>(bytes[at]); }

  // Held by reference, so a Payload must not outlive its interface; here each one lives within a
  // single call.
  zynbIFC& ifc_;
  std::vector<unsigned char> bytes;
};

// A payload that starts with the channel number.
Payload ChanPayload(zynbIFC& ifc, int chan, size_t size) {
  // The channel takes bytes 0 to 3, which is why the callers' own fields begin at offset 4.
  Payload p(ifc, size);
  p.Put32(0, static_cast<uint32_t>(chan));
  return p;
}

}  // namespace

// A connected interface in simulation still counts as local, so settings then stay in the software
// copy.
bool zynbIFC::ChanRemote_() const { return Connected() != 0 && SimMode() == 0; }

// Must come before any use of chan_[chan], because the casts to size_t would turn a negative index
// into a huge one.
int zynbIFC::ChanCheck_(int chan) {
  if (chan < 0 || chan >= kNumChannels) return SetErr("channel index out of range");
  return 0;
}

// The reply replaces the request in the same buffer, so getters read their fields from the payload
// they sent. Success is judged by the return value of RPC; the status word is not passed on.
int zynbIFC::ChanRpc_(int code, std::vector<unsigned char>& payload) {
  unsigned int status = 0;
  if (RPC(0, 0, code, payload.data(), static_cast<unsigned int>(payload.size()), &status) < 0) return -1;
  return 0;
}

// Layout: three 32-bit values at 0, 4 and 8, the port at 12, single bytes at 14 and 15, and zeros
// from 16 to 23. The copy keeps the full integers even where only their low bits are sent.
int zynbIFC::SetRtmsNet(const zynb_rtms_net& net) {
  if (ChanRemote_()) {
    Payload p(*this, 24);
    p.Put32(0, net.localAddr);
    p.Put32(4, net.subnet);
    p.Put32(8, net.gateway);
    p.Put16(12, net.srcPort);
    p.Put8(14, net.ttl);
    p.Put8(15, net.ds);
    if (ChanRpc_(kSetRtmsNet, p.bytes) != 0) return -1;
  }
  rtmsNet_ = net;
  return 0;
}

int zynbIFC::GetRtmsNet(zynb_rtms_net* net) {
  if (net == nullptr) return SetErr("invalid data buffer");
  if (!ChanRemote_()) {
    *net = rtmsNet_;
    return 0;
  }
  Payload p(*this, 24);
  // The caller's record is filled only after the call succeeded, so a failure leaves it unchanged.
  if (ChanRpc_(kGetRtmsNet, p.bytes) != 0) return -1;
  net->localAddr = p.Get32(0);
  net->subnet = p.Get32(4);
  net->gateway = p.Get32(8);
  net->srcPort = p.Get16(12);
  net->ttl = p.GetS8(14);
  net->ds = p.GetS8(15);
  return 0;
}

int zynbIFC::SetChanEnable(int chan, int on) {
  if (ChanCheck_(chan) != 0) return -1;
  if (ChanRemote_()) {
    Payload p = ChanPayload(*this, chan, 8);
    // Any nonzero value is sent as 1, while the copy keeps the value as given: 5 goes out as 1 and
    // is read back as 5 when offline.
    p.Put8(4, on != 0 ? 1 : 0);
    if (ChanRpc_(kSetChanEnable, p.bytes) != 0) return -1;
  }
  chan_[static_cast<size_t>(chan)].enable = on;
  return 0;
}

int zynbIFC::GetChanEnable(int chan, int* on) {
  if (ChanCheck_(chan) != 0) return -1;
  if (on == nullptr) return SetErr("invalid data buffer");
  if (!ChanRemote_()) {
    *on = chan_[static_cast<size_t>(chan)].enable;
    return 0;
  }
  Payload p = ChanPayload(*this, chan, 8);
  if (ChanRpc_(kGetChanEnable, p.bytes) != 0) return -1;
  *on = p.GetS8(4);
  return 0;
}

// The address sits at 4 and the port at 8; bytes 10 and 11 stay zero.
int zynbIFC::SetChanIp(int chan, const zynb_chan_ip_t& ip) {
  if (ChanCheck_(chan) != 0) return -1;
  if (ChanRemote_()) {
    Payload p = ChanPayload(*this, chan, 12);
    p.Put32(4, ip.addr);
    p.Put16(8, ip.port);
    if (ChanRpc_(kSetChanIp, p.bytes) != 0) return -1;
  }
  chan_[static_cast<size_t>(chan)].ip = ip;
  return 0;
}

int zynbIFC::GetChanIp(int chan, zynb_chan_ip_t* ip) {
  if (ChanCheck_(chan) != 0) return -1;
  if (ip == nullptr) return SetErr("invalid data buffer");
  if (!ChanRemote_()) {
    *ip = chan_[static_cast<size_t>(chan)].ip;
    return 0;
  }
  Payload p = ChanPayload(*this, chan, 12);
  if (ChanRpc_(kGetChanIp, p.bytes) != 0) return -1;
  ip->addr = p.Get32(4);
  ip->port = p.Get16(8);
  return 0;
}

// The topic at 4 and the two 16-bit fields at 8 and 10 fill the 12 bytes exactly.
int zynbIFC::SetChanZidiv(int chan, const zynb_chan_zidiv_t& zidiv) {
  if (ChanCheck_(chan) != 0) return -1;
  if (ChanRemote_()) {
    Payload p = ChanPayload(*this, chan, 12);
    p.Put32(4, static_cast<uint32_t>(zidiv.topic));
    p.Put16(8, zidiv.component);
    p.Put16(10, zidiv.application);
    if (ChanRpc_(kSetChanZidiv, p.bytes) != 0) return -1;
  }
  chan_[static_cast<size_t>(chan)].zidiv = zidiv;
  return 0;
}

int zynbIFC::GetChanZidiv(int chan, zynb_chan_zidiv_t* zidiv) {
  if (ChanCheck_(chan) != 0) return -1;
  if (zidiv == nullptr) return SetErr("invalid data buffer");
  if (!ChanRemote_()) {
    *zidiv = chan_[static_cast<size_t>(chan)].zidiv;
    return 0;
  }
  Payload p = ChanPayload(*this, chan, 12);
  if (ChanRpc_(kGetChanZidiv, p.bytes) != 0) return -1;
  // The cast back restores a negative topic, whereas the two 16-bit fields come back as 0..65535.
  zidiv->topic = static_cast<int>(p.Get32(4));
  zidiv->component = p.Get16(8);
  zidiv->application = p.Get16(10);
  return 0;
}

// Three single bytes at 4, 5 and 6 carry the settings; byte 7 stays zero.
int zynbIFC::SetChanRtms(int chan, const zynb_chan_rtms_t& rtms) {
  if (ChanCheck_(chan) != 0) return -1;
  if (ChanRemote_()) {
    Payload p = ChanPayload(*this, chan, 8);
    p.Put8(4, rtms.leading);
    p.Put8(5, rtms.trailing);
    p.Put8(6, rtms.littleEndian);
    if (ChanRpc_(kSetChanRtms, p.bytes) != 0) return -1;
  }
  chan_[static_cast<size_t>(chan)].rtms = rtms;
  return 0;
}

int zynbIFC::GetChanRtms(int chan, zynb_chan_rtms_t* rtms) {
  if (ChanCheck_(chan) != 0) return -1;
  if (rtms == nullptr) return SetErr("invalid data buffer");
  if (!ChanRemote_()) {
    *rtms = chan_[static_cast<size_t>(chan)].rtms;
    return 0;
  }
  Payload p = ChanPayload(*this, chan, 8);
  if (ChanRpc_(kGetChanRtms, p.bytes) != 0) return -1;
  rtms->leading = p.GetS8(4);
  rtms->trailing = p.GetS8(5);
  rtms->littleEndian = p.GetS8(6);
  return 0;
}

// The procedure takes the flags of all sources at once, so the others are filled in from the copy.
// A negative `on` changes nothing and just sends the stored set again.
int zynbIFC::SetChanSrc(int chan, int src, int on) {
  if (ChanCheck_(chan) != 0) return -1;
  if (src < 0 || src >= zynb_chan_t::kNumSources) return SetErr("source ID out of range");
  zynb_chan_t& c = chan_[static_cast<size_t>(chan)];
  if (ChanRemote_()) {
    Payload p = ChanPayload(*this, chan, 8);
    for (int s = 0; s < zynb_chan_t::kNumSources; ++s) {
      // With stored flags 1, 0 for sources 0 and 1, a call with src 1 and on 1 sends 1, 1; with on
      // -1 it sends 1, 0.
      const int flag = s == src && on >= 0 ? on : c.src[static_cast<size_t>(s)];
      // Flags start at byte 4 of an 8-byte payload, so there is room for four sources; more would
      // need a larger payload here and in the getters.
      p.Put8(4 + static_cast<size_t>(s), flag != 0 ? 1 : 0);
    }
    if (ChanRpc_(kSetChanSrc, p.bytes) != 0) return -1;
  }
  // Reached only after the call succeeded or when local; the flag is stored as 0 or 1.
  if (on >= 0) c.src[static_cast<size_t>(src)] = on != 0 ? 1 : 0;
  return 0;
}

int zynbIFC::GetChanSrc(int chan, int src, int* on) {
  if (ChanCheck_(chan) != 0) return -1;
  if (src < 0 || src >= zynb_chan_t::kNumSources) return SetErr("source ID out of range");
  if (on == nullptr) return SetErr("invalid data buffer");
  if (!ChanRemote_()) {
    *on = chan_[static_cast<size_t>(chan)].src[static_cast<size_t>(src)];
    return 0;
  }
  Payload p = ChanPayload(*this, chan, 8);
  // The reply holds the flags of all sources, and the requested one is picked out below.
  if (ChanRpc_(kGetChanSrc, p.bytes) != 0) return -1;
  *on = p.GetS8(4 + static_cast<size_t>(src));
  return 0;
}

// The count is zeroed before the call, so a failed call leaves 0 as well. No software copy exists:
// a local interface reports 0.
int zynbIFC::GetChanDrop(int chan, int src, int* count) {
  if (ChanCheck_(chan) != 0) return -1;
  if (src < 0 || src >= zynb_chan_t::kNumSources) return SetErr("source ID out of range");
  if (count == nullptr) return SetErr("invalid data buffer");
  *count = 0;
  if (!ChanRemote_()) return 0;
  Payload p = ChanPayload(*this, chan, 8);
  if (ChanRpc_(kChanDrop, p.bytes) != 0) return -1;
  *count = p.GetS8(4 + static_cast<size_t>(src));
  return 0;
}

int zynbIFC::ClearChanDrop(int chan) {
  if (ChanCheck_(chan) != 0) return -1;
  if (!ChanRemote_()) return 0;
  Payload p = ChanPayload(*this, chan, 8);
  // The same procedure reads and clears: a 1 in byte 4 asks for clearing, while GetChanDrop leaves
  // that byte zero.
  p.Put8(4, 1);
  return ChanRpc_(kChanDrop, p.bytes);
}

int zynbIFC::SetChanBits(int chan, int bits) {
  if (ChanCheck_(chan) != 0) return -1;
  if (ChanRemote_()) {
    Payload p = ChanPayload(*this, chan, 8);
    // Sent as a full 32-bit pattern, so the value returns unchanged through the cast in
    // GetChanBits.
    p.Put32(4, static_cast<uint32_t>(bits));
    if (ChanRpc_(kSetChanBits, p.bytes) != 0) return -1;
  }
  chan_[static_cast<size_t>(chan)].bits = bits;
  return 0;
}

int zynbIFC::GetChanBits(int chan, int* bits) {
  if (ChanCheck_(chan) != 0) return -1;
  if (bits == nullptr) return SetErr("invalid data buffer");
  if (!ChanRemote_()) {
    *bits = chan_[static_cast<size_t>(chan)].bits;
    return 0;
  }
  Payload p = ChanPayload(*this, chan, 8);
  if (ChanRpc_(kGetChanBits, p.bytes) != 0) return -1;
  *bits = static_cast<int>(p.Get32(4));
  return 0;
}

int zynbIFC::SetChanShift(int chan, int shift) {
  if (ChanCheck_(chan) != 0) return -1;
  if (ChanRemote_()) {
    Payload p = ChanPayload(*this, chan, 8);
    // A negative shift survives the trip: -3 travels as 0xFFFFFFFD and GetChanShift casts it back
    // to -3.
    p.Put32(4, static_cast<uint32_t>(shift));
    if (ChanRpc_(kSetChanShift, p.bytes) != 0) return -1;
  }
  chan_[static_cast<size_t>(chan)].shift = shift;
  return 0;
}

int zynbIFC::GetChanShift(int chan, int* shift) {
  if (ChanCheck_(chan) != 0) return -1;
  if (shift == nullptr) return SetErr("invalid data buffer");
  if (!ChanRemote_()) {
    *shift = chan_[static_cast<size_t>(chan)].shift;
    return 0;
  }
  Payload p = ChanPayload(*this, chan, 8);
  if (ChanRpc_(kGetChanShift, p.bytes) != 0) return -1;
  *shift = static_cast<int>(p.Get32(4));
  return 0;
}

// Stops at the first failure, leaving the settings already sent in force and the stored copy
// intact for another attempt.
int zynbIFC::PushDataChannels_() {
  // Copies first: each set stores into the copy it is handed.
  const zynb_rtms_net net = rtmsNet_;
  const std::array<zynb_chan_t, kNumChannels> chans = chan_;
  // The earlier message is copied before ErrFmt runs, so its argument does not point into errText_
  // while the new text is made. The lambda's result is the return value of the push.
  const auto failed = [this](const char* what, int c) {
    const std::string text = errText_;
    return ErrFmt("data-channel configuration failed (%s, channel %d) - %s", what, c, text.c_str());
  };
  // The network settings belong to no channel; a failure here is reported with channel 0.
  if (SetRtmsNet(net) != 0) return failed("network", 0);
  Verbose("zynbIFC: configure RTMS channels\n");
  for (int c = 0; c < kNumChannels; ++c) {
    const zynb_chan_t& ch = chans[static_cast<size_t>(c)];
    // What the channel takes from the front end first (sources, pixel
    // bits and shift), then where and how it sends.
    if (SetChanEnable(c, ch.enable) != 0) return failed("enable", c);
    // The -1 sends all stored source flags in one call without changing them; source 0 is named
    // only to pass the range check.
    if (SetChanSrc(c, 0, -1) != 0) return failed("sources", c);
    if (SetChanBits(c, ch.bits) != 0) return failed("bits", c);
    if (SetChanShift(c, ch.shift) != 0) return failed("shift", c);
    if (SetChanIp(c, ch.ip) != 0) return failed("destination", c);
    if (SetChanZidiv(c, ch.zidiv) != 0) return failed("ZIDIV", c);
    if (SetChanRtms(c, ch.rtms) != 0) return failed("RTMS", c);
  }
  return 0;
}
