// The sequencer module's data-link settings: per data channel 0..3 the
// packet data unit size, the number of payload packets per frame and the
// bytes per pixel.
//
// Protocol level 0 writes the size and the count to registers 0x3209 and
// 0x320A on the interface's default route (the bytes per pixel are only
// stored); any other level sends the channel's whole frame-configuration
// record as procedure 0xE000B and reads it back with 0xE000C. Without a
// connection the setters only store; Enable writes the stored values.
// A setting whose write failed is not stored; a bad value or channel is
// refused before anything is written or stored.
#include <array>
#include <cstdint>
#include <cstring>

#include "zyn/core/zyndcsSEQ.h"

namespace {

// The 16-byte frame-configuration record: channel (32 bits), PDU size and
// packet count (16 bits each) in the interface's payload order, a zero
// word, and the bytes per pixel in host order.
using FramCfg = std::array<unsigned char, 16>;

FramCfg Pack(zynbIFC& ifc, int channel, int size, int count, int bytes) {
  FramCfg rec{};
  const uint32_t ch = static_cast<uint32_t>(channel);
  const uint16_t pdu = static_cast<uint16_t>(size);
  const uint16_t packets = static_cast<uint16_t>(count);
  const int32_t bpix = bytes;
  ifc.RpcCopy(rec.data(), &ch, sizeof ch, 1);
  ifc.RpcCopy(rec.data() + 4, &pdu, sizeof pdu, 1);
  ifc.RpcCopy(rec.data() + 6, &packets, sizeof packets, 1);
  std::memcpy(rec.data() + 12, &bpix, sizeof bpix);
  return rec;
}

void Unpack(zynbIFC& ifc, const FramCfg& rec, int* size, int* count, int* bytes) {
  uint16_t pdu = 0;
  uint16_t packets = 0;
  int32_t bpix = 0;
  ifc.RpcCopy(&pdu, rec.data() + 4, sizeof pdu, 1);
  ifc.RpcCopy(&packets, rec.data() + 6, sizeof packets, 1);
  std::memcpy(&bpix, rec.data() + 12, sizeof bpix);
  *size = pdu;
  *count = packets;
  *bytes = bpix;
}

bool ChannelOk(int channel) { return channel >= 0 && channel < zyndcsSEQ::kNumChannels; }

}  // namespace

int zyndcsSEQ::SetPdu(int size, int channel) {
  if (!ChannelOk(channel)) {
    SetErr("PDU channel index out of range");
    return Fail_(__LINE__);
  }
  if (size < 0) {
    ErrMsg("invalid PDU size (%d)", size);
    return Fail_(__LINE__);
  }
  const int value = size & 0xFFFF;
  if (Connected() != 0) {
    if (Protocol_() == 0) {
      if (Dev()->WriteAddr(kRegPdu, &value, 1) != 0) {
        ErrMsg("write failed (0x3209) - %s", Dev()->ErrMsg());
        return Fail_(__LINE__);
      }
    } else {
      FramCfg rec = Pack(*Dev(), channel, value, packets_[channel], bytesPerPix_[channel]);
      if (Dev()->RPC(0, 0, kRpcFramCfgSet, rec.data(), rec.size(), nullptr) < 0) {
        SetErr(Dev()->ErrText());
        return Fail_(__LINE__);
      }
    }
  }
  pdu_[channel] = value;
  Log(0, "zyndcsSEQ%d: PDU%d = %d\n", Instance() + 1, channel + 1, size);
  return Success();
}

int zyndcsSEQ::SetPackets(int count, int channel) {
  if (count > kMaxPackets) {
    SetErr("too many payload packets for ZIDIV-header (max. 65533)");
    return Fail_(__LINE__);
  }
  if (count < 0) {
    ErrMsg("invalid number of payload packets (%d)", count);
    return Fail_(__LINE__);
  }
  if (!ChannelOk(channel)) {
    SetErr("PACKETS channel index out of range");
    return Fail_(__LINE__);
  }
  if (Connected() != 0) {
    if (Protocol_() == 0) {
      if (Dev()->WriteAddr(kRegPackets, &count, 1) != 0) {
        ErrMsg("write failed (0x320a) - %s", Dev()->ErrMsg());
        return Fail_(__LINE__);
      }
    } else {
      FramCfg rec = Pack(*Dev(), channel, pdu_[channel], count, bytesPerPix_[channel]);
      if (Dev()->RPC(0, 0, kRpcFramCfgSet, rec.data(), rec.size(), nullptr) < 0) {
        SetErr(Dev()->ErrText());
        return Fail_(__LINE__);
      }
    }
  }
  packets_[channel] = count;
  Log(0, "zyndcsSEQ%d: PACKETS%d = %d\n", Instance() + 1, channel + 1, count);
  return Success();
}

int zyndcsSEQ::SetBytesPerPix(int bytes, int channel) {
  if (bytes < 0 || bytes > kMaxBytesPerPix) {
    SetErr("invalid pixel size");
    return Fail_(__LINE__);
  }
  if (!ChannelOk(channel)) {
    SetErr("BPIX channel index out of range");
    return Fail_(__LINE__);
  }
  if (Connected() != 0 && Protocol_() != 0) {
    FramCfg rec = Pack(*Dev(), channel, pdu_[channel], packets_[channel], bytes);
    if (Dev()->RPC(0, 0, kRpcFramCfgSet, rec.data(), rec.size(), nullptr) < 0) {
      SetErr(Dev()->ErrText());
      return Fail_(__LINE__);
    }
  }
  bytesPerPix_[channel] = bytes;
  Log(0, "zyndcsSEQ%d: UNITS%d = %d\n", Instance() + 1, channel + 1, bytes);
  return Success();
}

int zyndcsSEQ::GetFramCfg(int* size, int* count, int* bytes, int channel) {
  if (!ChannelOk(channel)) {
    SetErr("FramCfg channel index out of range");
    return Fail_(__LINE__);
  }
  int s = pdu_[channel];
  int c = packets_[channel];
  int b = bytesPerPix_[channel];
  if (Connected() != 0 && Protocol_() != 0 && Sim() == 0) {
    FramCfg rec = Pack(*Dev(), channel, 0, 0, 0);
    if (Dev()->RPC(0, 0, kRpcFramCfgGet, rec.data(), rec.size(), nullptr) < 0) {
      SetErr(Dev()->ErrText());
      return Fail_(__LINE__);
    }
    Unpack(*Dev(), rec, &s, &c, &b);
  }
  if (size != nullptr) *size = s;
  if (count != nullptr) *count = c;
  if (bytes != nullptr) *bytes = b;
  return Success();
}
