// The DET.DEV keywords: settings of the controller's interfaces (link
// time-out, keep-alive, synchronisation, protocol, data channels, the
// real-time network interface, the time-stamp unit, auxiliary tasks).
//
// The second index of a keyword selects interface i (none or 0: every
// interface in turn); the third index names the data channel of the CHAN
// keywords and the fourth the channel of the transport and network
// keywords or the source of CHAN.SRC (1..4, none: the first).
//
// Protocol 0 (first-generation register path): the network and
// destination settings are registers of the interface's first board. The
// interface keeps a table of them; a value is written at once while the
// interface is connected and is kept with its "set" mark in every case,
// so that going online writes it again. The time-stamp unit is a set of
// 64-bit registers. The channel switches (CHAN.*) have no register there
// and are accepted without effect.
//
// Other protocols: the settings are records that the interface sends by
// procedure call: the handler copies the interface's current record,
// changes one field and hands the record back (the interface keeps it as
// its copy and sends it while connected).
//
// Nothing is undone: interfaces handled before a failing one keep the new
// setting.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsCfgValue.h"
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsDevKeys.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"
#include "zyn/dfe/zynbIFC.h"

namespace {

enum class DevOutcome { kDone, kFailed, kUnknown };

// A dotted IPv4 address as a 32-bit number whose most significant byte is
// the first octet.
bool Ipv4(std::string_view value, uint32_t& out) {
  const std::string text = zynbStrTrim(value);
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  out = ntohl(addr.s_addr);
  return true;
}

// The 0-based channel that index slot `pos` names: none selects the first,
// 1..4 the channel, anything above -1 ("invalid channel index").
int Channel(const std::vector<int>& idx, size_t pos) {
  const int k = pos < idx.size() ? idx[pos] : 0;
  if (k < 1) return 0;
  return k <= zynbIFC::kNumChannels ? k - 1 : -1;
}

// One keyword applied to one interface. `err` receives the text of a
// failure.
class DevKey {
 public:
  DevKey(zynbIFC& ifc, std::string_view name, const std::vector<int>& idx, std::string_view value)
      : ifc_(ifc), name_(name), idx_(idx), value_(value) {}

  DevOutcome Apply(std::string& err) {
    DevOutcome out = Link();
    if (out == DevOutcome::kUnknown) out = Channels();
    if (out == DevOutcome::kUnknown) out = Network();
    if (out == DevOutcome::kUnknown) out = Tsu();
    if (out == DevOutcome::kFailed) err = err_;
    return out;
  }

 private:
  DevOutcome Fail(std::string_view text) {
    err_ = text;
    return DevOutcome::kFailed;
  }
  DevOutcome IfcFail() { return Fail(ifc_.ErrText()); }
  DevOutcome Done(int result) { return result == 0 ? DevOutcome::kDone : IfcFail(); }

  bool Int(int& n) const { return zynbCMD_SRV::KeyVal(value_, &n) != 0; }
  bool AnyInt(int& n) const { return zynbCMD_SRV::KeyValFmt(value_, &n) != 0; }

  DevOutcome Link() {
    int n = 0;
    if (name_ == "DET.DEV.TIMEOUT") return Int(n) ? Done(ifc_.Timeout(n)) : Fail(kZyndcsInvalidValue);
    if (name_ == "DET.DEV.NTMO") {
      if (!Int(n)) return Fail(kZyndcsInvalidValue);
      ifc_.tmoSetting = n;
      return DevOutcome::kDone;
    }
    if (name_ == "DET.DEV.KEEPER") return Int(n) ? Done(ifc_.Keeper(n)) : Fail(kZyndcsInvalidValue);
    if (name_ == "DET.DEV.SYNCDVLD")
      return zyndcsTFValue(value_, n) ? Done(ifc_.SyncWithData(n)) : Fail(kZyndcsInvalidValue);
    if (name_ == "DET.DEV.SYNCFWD") return zyndcsTFValue(value_, n) ? Done(ifc_.SyncFwd(n)) : Fail(kZyndcsInvalidValue);
    if (name_ == "DET.DEV.PROTOCOL") {
      if (!Int(n)) return Fail(kZyndcsInvalidValue);
      ifc_.protocol = n;
      return DevOutcome::kDone;
    }
    if (name_ == "DET.DEV.SYNCSIZE") return Int(n) ? Done(ifc_.SyncSize(n)) : Fail(kZyndcsInvalidValue);
    return DevOutcome::kUnknown;
  }

  DevOutcome Channels() {
    const bool ena = name_ == "DET.DEV.CHAN.ENA";
    const bool clr = name_ == "DET.DEV.CHAN.CLRDROP";
    const bool src = name_ == "DET.DEV.CHAN.SRC";
    const bool bits = name_ == "DET.DEV.CHAN.BITS";
    const bool shift = name_ == "DET.DEV.CHAN.SHIFT";
    if (!ena && !clr && !src && !bits && !shift) return DevOutcome::kUnknown;
    if (Channel(idx_, 2) < 0 || (src && Channel(idx_, 3) < 0)) return Fail("invalid channel index");
    int n = 0;
    if (ena || clr || src) {
      if (!zyndcsTFValue(value_, n)) return Fail(kZyndcsInvalidValue);
    } else if (!AnyInt(n) || n < 0) {
      return Fail(kZyndcsInvalidValue);
    }
    // Protocol 0 has no register for these switches; CLRDROP F clears
    // nothing on any interface.
    if (ifc_.protocol == 0 || (clr && n == 0)) return DevOutcome::kDone;
    const int c = Channel(idx_, 2);
    if (ena) return Done(ifc_.SetChanEnable(c, n));
    if (clr) return Done(ifc_.ClearChanDrop(c));
    if (src) return Done(ifc_.SetChanSrc(c, Channel(idx_, 3), n));
    return Done(bits ? ifc_.SetChanBits(c, n) : ifc_.SetChanShift(c, n));
  }

  // A network or destination setting of a procedure-call interface, into a
  // copy of its records (addresses in network byte order).
  DevOutcome NetRecord(size_t entry, int chan, int value) {
    zynb_rtms_net net = ifc_.RtmsNet();
    zynb_chan_ip_t ip = ifc_.Channels()[static_cast<size_t>(chan)].ip;
    const uint32_t addr = htonl(static_cast<uint32_t>(value));
    switch (entry) {
      case zyndcs_dev::kNetLocIp: net.localAddr = addr; break;
      case zyndcs_dev::kNetSubnet: net.subnet = addr; break;
      case zyndcs_dev::kNetGateway: net.gateway = addr; break;
      case zyndcs_dev::kNetSrcPort: net.srcPort = value; break;
      case zyndcs_dev::kNetTtl: net.ttl = value; break;
      case zyndcs_dev::kNetDs: net.ds = value; break;
      case zyndcs_dev::kNetDest: ip.addr = addr; return Done(ifc_.SetChanIp(chan, ip));
      default: ip.port = value; return Done(ifc_.SetChanIp(chan, ip));
    }
    return Done(ifc_.SetRtmsNet(net));
  }

  // A register-type setting of a protocol-0 interface: written while
  // connected, kept with its mark for the next connection in any case.
  DevOutcome NetReg(size_t entry, int value) {
    zynb_netreg_t& reg = ifc_.netRegs[entry];
    if (ifc_.Connected() != 0 && ifc_.WriteAddr(reg.addr, value) != 0) return IfcFail();
    reg.value = value;
    reg.set = 1;
    return DevOutcome::kDone;
  }

  DevOutcome Network() {
    if (name_.rfind("DET.DEV.ZIDIV.", 0) == 0 || name_.rfind("DET.DEV.RTMS.", 0) == 0) return Transport();
    if (name_.rfind("DET.DEV.RTCIF.", 0) != 0) return DevOutcome::kUnknown;

    for (const zyndcs_dev::RtcifKey& item : zyndcs_dev::kRtcifKeys) {
      if (name_ != item.name) continue;
      const int chan = item.perChannel ? Channel(idx_, 3) : 0;
      if (chan < 0) return Fail("invalid channel index");
      int value = 0;
      uint32_t addr = 0;
      switch (item.kind) {
        case zyndcs_dev::RtcifKey::kIp:
          if (!Ipv4(value_, addr)) return Fail(kZyndcsInvalidValue);
          value = static_cast<int>(addr);
          break;
        case zyndcs_dev::RtcifKey::kPort:
          if (!Int(value)) return Fail(kZyndcsInvalidValue);
          value &= 0xFFFF;
          break;
        case zyndcs_dev::RtcifKey::kByte:
          if (!AnyInt(value)) return Fail(kZyndcsInvalidValue);
          value &= 0xFF;
          break;
      }
      if (ifc_.protocol != 0) return NetRecord(item.entry, chan, value);
      return NetReg(item.entry + 2 * static_cast<size_t>(chan), value);
    }
    return DevOutcome::kUnknown;
  }

  // ZIDIV and RTMS settings of channel j: records of the procedure calls;
  // the protocol-0 register table has no entry for them.
  DevOutcome Transport() {
    int n = 0;
    bool ok = false;
    if (name_ == "DET.DEV.ZIDIV.TOPIC") ok = AnyInt(n);
    else if (name_ == "DET.DEV.ZIDIV.COMP" || name_ == "DET.DEV.ZIDIV.APPL") ok = AnyInt(n);
    else if (name_ == "DET.DEV.RTMS.LEADING" || name_ == "DET.DEV.RTMS.TRAILING") ok = Int(n);
    else if (name_ == "DET.DEV.RTMS.LE") ok = zyndcsTFValue(value_, n);
    else return DevOutcome::kUnknown;
    const int c = Channel(idx_, 3);
    if (c < 0) return Fail("invalid channel index");
    if (!ok) return Fail(kZyndcsInvalidValue);
    if (ifc_.protocol != 0) {
      const zynb_chan_t& chan = ifc_.Channels()[static_cast<size_t>(c)];
      if (name_.rfind("DET.DEV.ZIDIV.", 0) == 0) {
        zynb_chan_zidiv_t zidiv = chan.zidiv;
        if (name_ == "DET.DEV.ZIDIV.TOPIC") zidiv.topic = n;
        else if (name_ == "DET.DEV.ZIDIV.COMP") zidiv.component = n & 0xFFFF;
        else zidiv.application = n & 0xFFFF;
        return Done(ifc_.SetChanZidiv(c, zidiv));
      }
      zynb_chan_rtms_t rtms = chan.rtms;
      if (name_ == "DET.DEV.RTMS.LEADING") rtms.leading = n & 0xFF;
      else if (name_ == "DET.DEV.RTMS.TRAILING") rtms.trailing = n & 0xF;
      else rtms.littleEndian = n;
      return Done(ifc_.SetChanRtms(c, rtms));
    }
    return Fail(zynbFmt("%s has no register on a protocol-0 interface", std::string(name_).c_str()));
  }

  DevOutcome Write64(int reg, uint64_t value) { return Done(ifc_.WriteAddr64(reg, static_cast<unsigned long>(value))); }

  // Compare time: absolute decimal seconds, or (negative) that much after
  // the unit's current time.
  DevOutcome Sched() {
    double number = 0.0;
    if (!zynbCMD_SRV::KeyVal(value_, &number)) return Fail(kZyndcsInvalidValue);
    std::string magnitude = zynbStrTrim(value_);
    if (!magnitude.empty() && (magnitude.front() == '-' || magnitude.front() == '+')) magnitude.erase(0, 1);
    unsigned long long sec = 0;
    unsigned long long frac = 0;
    if (!zynbCMD_SRV::KeyValFrac(magnitude, 9, &sec, &frac)) return Fail(kZyndcsInvalidValue);
    if (number < 0.0) {
      if (ifc_.TsuSnapshot() != 0) return IfcFail();
      uint64_t nowSec = ifc_.tsuCache.snapSec;
      uint64_t nowFrac = ifc_.tsuCache.snapNsec;
      if (ifc_.protocol != 0) nowFrac >>= zyndcs_dev::kFracShift;
      frac += nowFrac;
      sec += nowSec + frac / zyndcs_dev::kNanoPerSec;
      frac %= zyndcs_dev::kNanoPerSec;
    }
    if (ifc_.protocol == 0) {
      if (Write64(zyndcs_dev::kRegTsuCmpFrac, frac) != DevOutcome::kDone) return DevOutcome::kFailed;
      return Write64(zyndcs_dev::kRegTsuCmpSec, sec);
    }
    ifc_.tsuCache.startSec = sec;
    ifc_.tsuCache.startNsec = frac << zyndcs_dev::kFracShift;
    return DevOutcome::kDone;
  }

  DevOutcome Tsu() {
    if (name_.rfind("DET.DEV.TSU.", 0) != 0) return DevOutcome::kUnknown;
    const bool p0 = ifc_.protocol == 0;
    zynb_tsu_t& rec = ifc_.tsuCache;

    for (const zyndcs_dev::TsuRawKey& raw : zyndcs_dev::kTsuRawKeys) {
      if (name_ != raw.name) continue;
      uint64_t v = 0;
      if (!zyndcsCfgReadU64(value_, v)) return Fail(kZyndcsInvalidValue);
      if (p0) return Write64(raw.reg, v);
      rec.*raw.field = v;
      return DevOutcome::kDone;
    }

    if (name_ == "DET.DEV.TSU.SCHED") return Sched();
    if (name_ == "DET.DEV.TSU.PERIOD") {
      unsigned long long sec = 0;
      unsigned long long frac = 0;
      if (!zynbCMD_SRV::KeyValFrac(value_, 9, &sec, &frac)) return Fail(kZyndcsInvalidValue);
      if (p0) {
        if (Write64(zyndcs_dev::kRegTsuPerFrac, frac) != DevOutcome::kDone) return DevOutcome::kFailed;
        return Write64(zyndcs_dev::kRegTsuPerSec, sec);
      }
      rec.periodSec = sec;
      rec.periodNsec = frac << zyndcs_dev::kFracShift;
      return DevOutcome::kDone;
    }
    int n = 0;
    if (name_ == "DET.DEV.TSU.NSHOT") {
      if (!AnyInt(n)) return Fail(kZyndcsInvalidValue);
      if (p0) return Write64(zyndcs_dev::kRegTsuShots, static_cast<uint64_t>(static_cast<int64_t>(n)));
      if (n < 0) return Done(ifc_.TsuStart());
      if (n == 0) return Done(ifc_.TsuStop());
      rec.shots = n;
      return DevOutcome::kDone;
    }
    if (name_ == "DET.DEV.TSU.TRIGGER") {
      if (!zyndcsTFValue(value_, n)) return Fail(kZyndcsInvalidValue);
      if (ifc_.Connected() == 0) return DevOutcome::kDone;
      return Done(n != 0 ? ifc_.TsuTrigger() : ifc_.TsuStop());
    }
    if (name_ == "DET.DEV.TSU.AUTOCTRL") {
      if (!zyndcsTFValue(value_, n)) return Fail(kZyndcsInvalidValue);
      ifc_.tsuAutoCtrl = n;
      return DevOutcome::kDone;
    }
    return DevOutcome::kUnknown;
  }

  zynbIFC& ifc_;
  std::string_view name_;
  const std::vector<int>& idx_;
  std::string_view value_;
  std::string err_;
};

}  // namespace

int zyndcsSRV::SetupDEV_(const char* key, const char* value, int* found) {
  if (found != nullptr) *found = 1;
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  const int count = ctrl_->NumDev();
  if (count < 1) return SetErr("no device configured");

  const std::string given = key != nullptr ? key : "";
  const std::string text = value != nullptr ? value : "";
  std::string name;
  std::vector<int> idx;
  std::string error;
  if (zynbKeyIdx(given, name, idx, error) != 0) return Err("invalid keyword - %s", given.c_str());
  const int index = idx.size() > 1 ? idx[1] : 0;
  if (index > count) return SetErr("DET.DEVi index out of range");
  const int first = index > 0 ? index - 1 : 0;
  const int last = index > 0 ? index - 1 : count - 1;

  if (name == "DET.DEV.SETUP") return SetErr("setup rejected");
  if (name == "DET.DEV.TASK") {
    // The script runs on this host with the server's rights.
    if (ClientMay(zyndcsRoad::kScript, name, text) != 0) return -1;
    std::string path;
    if (CfgPath(path, text) != 0) return -1;
    for (int i = first; i <= last; ++i) {
      zynbIFC* ifc = ctrl_->Dev(i);
      if (ifc != nullptr && ifc->PythonTask(path.c_str()) != 0)
        return Err("interface %d - %s", i + 1, ifc->ErrText().c_str());
    }
    return 0;
  }

  for (int i = first; i <= last; ++i) {
    zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc == nullptr) continue;
    std::string failure;
    switch (DevKey(*ifc, name, idx, text).Apply(failure)) {
      case DevOutcome::kUnknown:
        if (found != nullptr) *found = 0;
        return 0;
      case DevOutcome::kFailed:
        return SetErr(failure);
      case DevOutcome::kDone:
        break;
    }
  }
  return 0;
}
