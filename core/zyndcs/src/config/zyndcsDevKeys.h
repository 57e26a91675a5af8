// What the DET.DEV keywords of SETUP and STATUS share: the time-stamp-unit
// registers of a protocol-0 interface and the network settings of the
// RTCIF keywords with their places in the interface's network register
// table (zynbIFC::netRegs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zyn/dfe/zynbTsu.h"

namespace zyndcs_dev {

// Time stamps of the records: nanoseconds shifted left by 16 bits.
constexpr uint64_t kNanoPerSec = 1000000000ULL;
constexpr int kFracShift = 16;

// Time-stamp-unit registers of a protocol-0 interface (64 bits each).
constexpr int kRegTsuNsec = 0x3100;
constexpr int kRegTsuSec = 0x3102;
constexpr int kRegTsuCmpFrac = 0x3104;
constexpr int kRegTsuCmpSec = 0x3106;
constexpr int kRegTsuPerFrac = 0x3108;
constexpr int kRegTsuPerSec = 0x310A;
constexpr int kRegTsuShots = 0x310C;

// The raw 64-bit time-stamp-unit keywords: register and cached field.
struct TsuRawKey {
  const char* name;
  int reg;
  uint64_t zynb_tsu_t::*field;
};
constexpr TsuRawKey kTsuRawKeys[] = {
    {"DET.DEV.TSU.CMPNSEC", kRegTsuCmpFrac, &zynb_tsu_t::startNsec},
    {"DET.DEV.TSU.CMPSEC", kRegTsuCmpSec, &zynb_tsu_t::startSec},
    {"DET.DEV.TSU.INCRNSEC", kRegTsuPerFrac, &zynb_tsu_t::periodNsec},
    {"DET.DEV.TSU.INCRSEC", kRegTsuPerSec, &zynb_tsu_t::periodSec},
};

// Entries of the network register table: the six network settings, then
// destination address and port of the four channels in turn.
constexpr size_t kNetLocIp = 0;
constexpr size_t kNetSubnet = 1;
constexpr size_t kNetGateway = 2;
constexpr size_t kNetSrcPort = 3;
constexpr size_t kNetTtl = 4;
constexpr size_t kNetDs = 5;
constexpr size_t kNetDest = 6;  // + 2 * channel (address), + 1 (port)

// One RTCIF keyword: its register entry (of channel 1 for the per-channel
// ones, whose channel is the index of the keyword's third level) and the
// form of its value: a dotted network address, a 16-bit port or an 8-bit
// number.
struct RtcifKey {
  enum Kind { kIp, kPort, kByte };
  const char* name;
  size_t entry;
  Kind kind;
  bool perChannel;
};

constexpr RtcifKey kRtcifKeys[] = {
    {"DET.DEV.RTCIF.LOCIP", kNetLocIp, RtcifKey::kIp, false},
    {"DET.DEV.RTCIF.SUBNET", kNetSubnet, RtcifKey::kIp, false},
    {"DET.DEV.RTCIF.GATEWAY", kNetGateway, RtcifKey::kIp, false},
    {"DET.DEV.RTCIF.SRCPORT", kNetSrcPort, RtcifKey::kPort, false},
    {"DET.DEV.RTCIF.TTL", kNetTtl, RtcifKey::kByte, false},
    {"DET.DEV.RTCIF.DS", kNetDs, RtcifKey::kByte, false},
    {"DET.DEV.RTCIF.DESTIP", kNetDest, RtcifKey::kIp, true},
    {"DET.DEV.RTCIF.DESTPORT", kNetDest + 1, RtcifKey::kPort, true},
};

}  // namespace zyndcs_dev
