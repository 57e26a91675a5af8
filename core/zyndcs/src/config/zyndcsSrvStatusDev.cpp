// Status keywords of the interface devices (DET.DEV).
//
// Device d (the family level; none: 1) is the controller's interface d; its
// board tree holds the boards that the BOARD keywords describe. The
// interface's protocol decides where the channel, network and time-stamp
// values come from:
//   - protocol 0 (first-generation register path): the network settings and
//     the time-stamp unit are registers of the interface's first board,
//     read while the interface is connected; otherwise the values the
//     interface keeps for them. The channel switches have no register there
//     and answer fixed values.
//   - other protocols: the channel switches come from the interface's
//     getters (asked of the front end while connected, else the copy; drop
//     counters, which only the front end counts, read 0 offline); the
//     network, ZIDIV and RTMS values are the copy the interface keeps of the
//     records it sends by procedure call.
//
// Register reads and the time-stamp snapshot are the only actions; a failed
// read answers the interface's text.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbNET.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbTime.h"
#include "zyndcsDevKeys.h"
#include "zyndcsSrvStatusKit.h"
#include "zyn/dfe/zynbIFC.h"

namespace {

using zyndcs_status::Key;

// A dotted IPv4 address of an address in network byte order.
std::string Dotted(uint32_t networkOrder) {
  in_addr addr{};
  addr.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return {};
  return text;
}

// A time in seconds and nanoseconds as UTC text with nine decimals.
std::string TimeText(uint64_t sec, uint64_t nsec) {
  timespec when{};
  when.tv_sec = static_cast<time_t>(sec + nsec / zyndcs_dev::kNanoPerSec);
  when.tv_nsec = static_cast<long>(nsec % zyndcs_dev::kNanoPerSec);
  return zynbFormatUTC(when, 9);
}

// One keyword of one interface.
class DevStatus {
 public:
  DevStatus(zynbIFC& ifc, const zynbNET* net, const zyndcs_dev_cfg_t& entry, const Key& key, std::string& out)
      : ifc_(ifc), net_(net), entry_(entry), key_(key), name_(key.name), out_(out) {}

  // 0 answered, 1 not a keyword of the interfaces, -1 failed (text in
  // Error()).
  int Answer() {
    int r = Identity();
    if (r == 1) r = Settings();
    if (r == 1) r = Board();
    if (r == 1) r = Channel();
    if (r == 1) r = Network();
    if (r == 1) r = Tsu();
    return r;
  }
  const std::string& Error() const { return err_; }

 private:
  int Done(std::string value) {
    out_ = std::move(value);
    return 0;
  }
  int Fail(std::string text) {
    err_ = std::move(text);
    return -1;
  }
  int IfcFail() { return Fail(ifc_.ErrText()); }
  bool P0() const { return ifc_.protocol == 0; }
  bool Online() const { return ifc_.Connected() != 0; }

  int Boards() const { return net_ != nullptr ? net_->Info().count : 0; }

  int Identity() {
    if (name_ == "DET.DEV") return Done(zyndcsQuoted(Online() ? "connected" : "not connected"));
    if (name_ == "DET.DEV.SERNO")
      return Done(zyndcsQuoted(
          zynbSerialText(static_cast<uint32_t>(ifc_.SerialHigh()), static_cast<uint32_t>(ifc_.SerialLow()))));
    if (name_ == "DET.DEV.REV") {
      // Major number, then the minor (low nibble) and patch (next nibble)
      // of the revision word.
      const std::array<int, 4>& v = ifc_.VersionFields();
      return Done(zyndcsQuoted(zynbFmt("%d.%d.%d", v[2], v[3] & 0xF, (v[3] >> 4) & 0xF)));
    }
    if (name_ == "DET.DEV.TYPE") return Done(zyndcsQuoted(ifc_.Type()));
    if (name_ == "DET.DEV.SETUP") return Done(zyndcsQuoted(ifc_.Setup()));
    if (name_ == "DET.DEV.NAME") return Done(zyndcsQuoted(ifc_.Name()));
    if (name_ == "DET.DEV.HOST") return Done(zyndcsQuoted(entry_.host));
    if (name_ == "DET.DEV.ENV") return Done(zyndcsQuoted(entry_.env));
    if (name_ == "DET.DEV.SRV") return Done(zyndcsQuoted(entry_.srv));
    if (name_ == "DET.DEV.PID") return Done(std::to_string(ifc_.Pid()));
    if (name_ == "DET.DEV.PORT") return Done(std::to_string(ifc_.Port()));
    if (name_ == "DET.DEV.SOFW.MODE") return Done(zyndcsQuoted(ifc_.SimMode() != 0 ? "HW-SIM" : "NORMAL"));
    if (name_ == "DET.DEV.CFGROUTE") return Done(zyndcsQuoted(zyndcs_status::RouteText(ifc_.cfgRoute)));
    return 1;
  }

  int Settings() {
    if (name_ == "DET.DEV.BOARDS") return Done(std::to_string(Boards()));
    if (name_ == "DET.DEV.TIMEOUT") return Done(std::to_string(ifc_.Timeout()));
    if (name_ == "DET.DEV.NTMO") return Done(std::to_string(ifc_.tmoSetting));
    if (name_ == "DET.DEV.KEEPER") return Done(std::to_string(ifc_.keepAlive));
    if (name_ == "DET.DEV.BACKPLN") return Done(std::to_string(ifc_.backPlane));
    if (name_ == "DET.DEV.MASTER") return Done(std::to_string(ifc_.master));
    if (name_ == "DET.DEV.PROTOCOL") return Done(std::to_string(ifc_.protocol));
    if (name_ == "DET.DEV.SYNCSIZE") return Done(std::to_string(ifc_.SyncSize()));
    if (name_ == "DET.DEV.SIDELINK") return Done(zyndcsTF(ifc_.sideLink != 0));
    if (name_ == "DET.DEV.SYNCDVLD") return Done(zyndcsTF(ifc_.SyncWithData() != 0));
    if (name_ == "DET.DEV.SYNCFWD") return Done(zyndcsTF(ifc_.SyncFwd() != 0));
    // The PMC setting is the number of boards the link skips.
    if (name_ == "DET.DEV.PMC") return Done(zyndcsTF(ifc_.upLinkSkip > 0));

    const bool scnt = name_ == "DET.DEV.SCNT";
    const bool syncErr = name_ == "DET.DEV.SYNCERR";
    const bool sctl = name_ == "DET.DEV.SCTL";
    if (!scnt && !syncErr && !sctl) return 1;
    if (!Online()) return Fail("device is not online");
    // The interface board's local registers: route of one hop, code 11.
    zynb_route_t local;
    local.n = 1;
    local.hop[0] = zynbIFC::kHopLocalReg;
    int word = 0;
    if (ifc_.ReadAddr(local, sctl ? zynbIFC::kRegSyncWord : zynbIFC::kRegSyncCount, &word, 1) != 0) return IfcFail();
    const auto bits = static_cast<uint32_t>(word);
    if (scnt) return Done(std::to_string(bits & 0xFFFFFFu));
    if (syncErr) return Done(zyndcsTF((bits & zynbIFC::kSyncWithData) != 0));
    return Done(zynbFmt("0x%08x", bits));
  }

  int Board() {
    if (name_.rfind("DET.DEV.BOARD", 0) != 0) return 1;  // BOARDS is answered before
    const int boards = Boards();
    const int b = key_.Level(2);
    const zynb_board_info_t* info = b >= 1 && b <= boards ? net_->Info().Find(b - 1) : nullptr;
    if (info == nullptr) return Fail(zynbFmt("board index out of range [1,%d]", boards));
    if (name_ == "DET.DEV.BOARD.SERNO") return Done(zyndcsQuoted(zynbSerialText(info->board.high, info->board.low)));
    if (name_ == "DET.DEV.BOARD.TRANS") return Done(zyndcsQuoted(zynbSerialText(info->trans.high, info->trans.low)));
    if (name_ == "DET.DEV.BOARD.BCKPL")
      return Done(zyndcsQuoted(zynbSerialText(info->backplane.high, info->backplane.low)));
    if (name_ == "DET.DEV.BOARD.ID") return Done(zynbFmt("0x%08X", info->id));
    if (name_ == "DET.DEV.BOARD.TYPE") return Done(zyndcsQuoted(info->name));
    if (name_ == "DET.DEV.BOARD.VERSION") return Done(std::to_string(info->version));
    if (name_ == "DET.DEV.BOARD.REV")
      return Done(zyndcsQuoted(zynbFmt("%d.%d.%d", info->revMajor, info->revMinor & 0xF, (info->revMinor >> 4) & 0xF)));
    return 1;
  }

  // The 0-based channel that level `level` names: none selects the first;
  // -1 beyond the fourth.
  int ChannelAt(size_t level) const {
    const int c = key_.Level(level);
    if (c < 1) return 0;
    return c <= zynbIFC::kNumChannels ? c - 1 : -1;
  }
  const zynb_chan_t& Chan(int c) const { return ifc_.Channels()[static_cast<size_t>(c)]; }

  int Channel() {
    const bool ena = name_ == "DET.DEV.CHAN.ENA";
    const bool src = name_ == "DET.DEV.CHAN.SRC";
    const bool drop = name_ == "DET.DEV.CHAN.DROP";
    const bool bits = name_ == "DET.DEV.CHAN.BITS";
    const bool shift = name_ == "DET.DEV.CHAN.SHIFT";
    if (ena || src || drop || bits || shift) {
      const int c = ChannelAt(2);
      if (c < 0) return Fail("invalid channel index");
      if (P0()) {
        // Only channel 1 exists on the register path, fed by every
        // source, 16 bits without shift, nothing dropped.
        if (ena) return Done(zyndcsTF(c == 0));
        if (src || drop) return Done(zyndcsTF(src));
        return Done(bits ? "16" : "0");
      }
      int n = 0;
      if (ena || bits || shift) {
        const int rc = ena ? ifc_.GetChanEnable(c, &n) : bits ? ifc_.GetChanBits(c, &n) : ifc_.GetChanShift(c, &n);
        if (rc != 0) return IfcFail();
        return Done(ena ? zyndcsTF(n != 0) : std::to_string(n));
      }
      const int k = key_.Level(3) < 1 ? 0 : key_.Level(3) - 1;
      if ((drop ? ifc_.GetChanDrop(c, k, &n) : ifc_.GetChanSrc(c, k, &n)) != 0) return IfcFail();
      return Done(zyndcsTF(n != 0));
    }

    const bool zidiv = name_.rfind("DET.DEV.ZIDIV.", 0) == 0;
    const bool rtms = name_.rfind("DET.DEV.RTMS.", 0) == 0;
    if (!zidiv && !rtms) return 1;
    const int c = ChannelAt(3);
    if (c < 0) return Fail("invalid channel index");
    const zynb_chan_t& chan = Chan(c);
    if (name_ == "DET.DEV.ZIDIV.TOPIC") return Done(zynbFmt("0x%08x", static_cast<unsigned>(chan.zidiv.topic)));
    if (name_ == "DET.DEV.ZIDIV.COMP") return Done(zynbFmt("0x%04x", chan.zidiv.component & 0xFFFF));
    if (name_ == "DET.DEV.ZIDIV.APPL") return Done(zynbFmt("0x%04x", chan.zidiv.application & 0xFFFF));
    if (name_ == "DET.DEV.RTMS.LEADING") return Done(std::to_string(chan.rtms.leading & 0xFF));
    if (name_ == "DET.DEV.RTMS.TRAILING") return Done(std::to_string(chan.rtms.trailing & 0xF));
    if (name_ == "DET.DEV.RTMS.LE") return Done(zyndcsTF(chan.rtms.littleEndian != 0));
    return 1;
  }

  // A network setting of a protocol-0 interface: its register while
  // connected, else the value kept for it.
  int NetReg(size_t entry, int& value) {
    const zynb_netreg_t& reg = ifc_.netRegs[entry];
    value = reg.value;
    if (Online() && ifc_.ReadAddr(reg.addr, &value, 1) != 0) return IfcFail();
    return 0;
  }

  int Network() {
    if (name_.rfind("DET.DEV.RTCIF.", 0) != 0) return 1;
    for (const zyndcs_dev::RtcifKey& item : zyndcs_dev::kRtcifKeys) {
      if (name_ != item.name) continue;
      const int c = item.perChannel ? ChannelAt(3) : 0;
      if (c < 0) return Fail("invalid channel index");
      // The address in network byte order and the number, whichever the
      // item is.
      uint32_t addr = 0;
      int number = 0;
      if (P0()) {
        if (NetReg(item.entry + 2 * static_cast<size_t>(c), number) != 0) return -1;
        // The register holds the first octet in its most significant byte.
        addr = htonl(static_cast<uint32_t>(number));
      } else {
        const zynb_rtms_net& net = ifc_.RtmsNet();
        const zynb_chan_t& chan = Chan(c);
        switch (item.entry) {
          case zyndcs_dev::kNetLocIp: addr = net.localAddr; break;
          case zyndcs_dev::kNetSubnet: addr = net.subnet; break;
          case zyndcs_dev::kNetGateway: addr = net.gateway; break;
          case zyndcs_dev::kNetSrcPort: number = net.srcPort; break;
          case zyndcs_dev::kNetTtl: number = net.ttl; break;
          case zyndcs_dev::kNetDs: number = net.ds; break;
          case zyndcs_dev::kNetDest: addr = chan.ip.addr; break;
          default: number = chan.ip.port; break;
        }
      }
      switch (item.kind) {
        case zyndcs_dev::RtcifKey::kIp: return Done(zyndcsQuoted(Dotted(addr)));
        case zyndcs_dev::RtcifKey::kPort: return Done(std::to_string(number & 0xFFFF));
        case zyndcs_dev::RtcifKey::kByte: return Done(std::to_string(number & 0xFF));
      }
    }
    return 1;
  }

  // A 64-bit time-stamp register of a protocol-0 interface.
  int Reg64(int reg, uint64_t& value) {
    unsigned long word = 0;
    if (ifc_.ReadAddr64(reg, &word, 1) != 0) return IfcFail();
    value = word;
    return 0;
  }

  // The unit's last time: from the unit's registers on a connected
  // protocol-0 interface (0 offline); on another protocol what the
  // interface keeps, after a fresh snapshot when `snapshot` is set and the
  // interface is connected.
  int Now(bool snapshot, uint64_t& sec, uint64_t& nsec) {
    sec = 0;
    nsec = 0;
    if (P0()) {
      if (!Online()) return 0;
      if (Reg64(zyndcs_dev::kRegTsuNsec, nsec) != 0 || Reg64(zyndcs_dev::kRegTsuSec, sec) != 0) return -1;
      return 0;
    }
    if (snapshot && Online() && ifc_.TsuSnapshot() != 0) return IfcFail();
    sec = ifc_.tsuCache.snapSec;
    nsec = ifc_.tsuCache.snapNsec;
    return 0;
  }

  // A compare or increment value: its register on a connected protocol-0
  // interface, else the stored value.
  int Stored(int reg, uint64_t zynb_tsu_t::*field, uint64_t& value) {
    if (P0() && Online()) return Reg64(reg, value);
    value = ifc_.tsuCache.*field;
    return 0;
  }

  int Tsu() {
    if (name_.rfind("DET.DEV.TSU.", 0) != 0) return 1;
    uint64_t sec = 0;
    uint64_t nsec = 0;
    if (name_ == "DET.DEV.TSU.NSEC" || name_ == "DET.DEV.TSU.SEC" || name_ == "DET.DEV.TSU.TIME") {
      // The seconds alone are answered as the interface keeps them.
      if (Now(name_ != "DET.DEV.TSU.SEC", sec, nsec) != 0) return -1;
      if (name_ == "DET.DEV.TSU.NSEC") return Done(zynbFmt("%llu", static_cast<unsigned long long>(nsec)));
      if (name_ == "DET.DEV.TSU.SEC") return Done(zynbFmt("%llu", static_cast<unsigned long long>(sec)));
      return Done(TimeText(sec, P0() ? nsec : nsec >> zyndcs_dev::kFracShift));
    }

    for (const zyndcs_dev::TsuRawKey& raw : zyndcs_dev::kTsuRawKeys) {
      if (name_ != raw.name) continue;
      uint64_t value = 0;
      if (Stored(raw.reg, raw.field, value) != 0) return -1;
      return Done(zynbFmt("%llu", static_cast<unsigned long long>(value)));
    }

    const bool sched = name_ == "DET.DEV.TSU.SCHED";
    if (sched || name_ == "DET.DEV.TSU.PERIOD") {
      if (Stored(sched ? zyndcs_dev::kRegTsuCmpSec : zyndcs_dev::kRegTsuPerSec,
                 sched ? &zynb_tsu_t::startSec : &zynb_tsu_t::periodSec, sec) != 0 ||
          Stored(sched ? zyndcs_dev::kRegTsuCmpFrac : zyndcs_dev::kRegTsuPerFrac,
                 sched ? &zynb_tsu_t::startNsec : &zynb_tsu_t::periodNsec, nsec) != 0)
        return -1;
      // The stored fractions are nanoseconds << 16; the registers hold
      // nanoseconds.
      if (!(P0() && Online())) nsec >>= zyndcs_dev::kFracShift;
      return Done(TimeText(sec, nsec));
    }
    if (name_ == "DET.DEV.TSU.NSHOT") {
      if (!P0()) return Done(std::to_string(ifc_.tsuCache.shots));
      uint64_t shots = 0;
      if (Online() && Reg64(zyndcs_dev::kRegTsuShots, shots) != 0) return -1;
      return Done(zynbFmt("%llu", static_cast<unsigned long long>(shots)));
    }
    if (name_ == "DET.DEV.TSU.STATUS") {
      int state = 0;
      if (Online() && ifc_.TsuStatus(&state) != 0) return IfcFail();
      return Done(std::to_string(state));
    }
    if (name_ == "DET.DEV.TSU.TRIGGER") {
      if (!Online()) return Done(zyndcsTF(false));
      const int running = ifc_.TsuRunning();
      if (running < 0) return IfcFail();
      return Done(zyndcsTF(running != 0));
    }
    if (name_ == "DET.DEV.TSU.AUTOCTRL") return Done(zyndcsTF(ifc_.tsuAutoCtrl != 0));
    return 1;
  }

  zynbIFC& ifc_;
  const zynbNET* net_;
  const zyndcs_dev_cfg_t& entry_;
  const Key& key_;
  const std::string& name_;
  std::string& out_;
  std::string err_;
};

}  // namespace

int zyndcsSRV::StatusDEV_(const char* key, std::string& out, int* found) {
  int dummy = 0;
  int& hit = found != nullptr ? *found : dummy;
  hit = 1;
  if (ctrl_ == nullptr) {
    hit = 0;
    return SetErr("no controller instance");
  }
  const int count = ctrl_->NumDev();
  if (count < 1) {
    hit = 0;
    return SetErr("no device configured");
  }
  Key parts;
  std::string error;
  if (zyndcs_status::Parse(key, parts, error) != 0) {
    hit = 0;
    return Err("invalid keyword - %s", error.c_str());
  }
  const int d = parts.Module();
  if (d > count) {
    hit = 0;
    return Err("DET.DEVi index out of range [1,%d]", count);
  }
  zynbIFC* ifc = ctrl_->Dev(d - 1);
  if (ifc == nullptr) {
    hit = 0;
    return 0;
  }
  DevStatus status(*ifc, ctrl_->Network(d - 1), syscfg_->dev[static_cast<size_t>(d - 1)], parts, out);
  switch (status.Answer()) {
    case 0:
      return 0;
    case -1:
      return SetErr(status.Error());
    default:
      hit = 0;
      return 0;
  }
}
