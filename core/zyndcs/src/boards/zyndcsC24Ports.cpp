// The C24's bank settings, monitor ports and keywords. A setting reaches
// the board at once when the interface is connected and is stored only
// after the board took it; while not connected it is only stored.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "zyn/core/zyndcsC24.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kC24PortsUnit = "core/zyndcs/src/zyndcsC24";
// A port message consists of three 4-byte integers: port at 0, signal at 4, flags at 8.
constexpr size_t kPortSize = 12;
constexpr size_t kNamesSize = 2048;
// Follows from the buffer size: after the 4-byte count, (2048 - 4) / 16 leaves room for 127 whole
// records. It has to be changed together with kNamesSize and kPortNameBytes.
constexpr int kPortNameRecords = 127;  // records the names buffer holds
constexpr size_t kPortNameBytes = 16;
constexpr int kEdgeRising = 2;
constexpr int kEdgeFalling = 1;

}  // namespace

// Common path of the three limit setters; edge 0 selects a fast bank, another edge a slow clock.
// The index and value tests come before the connection test, so a bad limit is refused offline
// too. The target is written on success alone.
int zyndcsC24::SetLimit_(int index, int edge, double limit, double* stored) {
  const bool fast = edge == 0;
  if (index < 0 || index >= (fast ? kBanks : kSlowClocks))
    return Fail_(kC24PortsUnit, "bank index out of range", fast ? 957 : (edge == kEdgeRising ? 1043 : 1094));
  // The limit travels as a single-precision float: a value beyond its range
  // would arrive as an infinity.
  if (!std::isfinite(limit) || std::fabs(limit) > std::numeric_limits<float>::max())
    return Fail_(kC24PortsUnit, "invalid parameter value", fast ? 957 : 1043);
  if (Connected() == 0) {
    *stored = limit;
    return Success();
  }
  if (!Simulated_()) {
    // A fast message has the bank at 0 and the limit at 4. A slow one puts the edge at 4, which
    // moves the limit to 8. In both cases the limit is the last four bytes.
    const size_t size = fast ? 8 : 12;
    const size_t at = size - 4;
    zyndcsFwProc set(*this, size);
    set.Int(0, index);
    if (!fast) set.Int(4, edge);
    set.Float(at, static_cast<float>(limit));
    // The read-back needs the same index and edge as the request, so that the board answers for
    // the bank or clock just set.
    zyndcsFwProc get(*this, size);
    get.Int(0, index);
    if (!fast) get.Int(4, edge);
    get.Float(at, static_cast<float>(limit));
    if (set.Call(fast ? kFastLimitSet : kSlowLimitSet) < 0) return BailOut(kC24PortsUnit, fast ? 971 : 1059);
    const int got = get.Call(fast ? kFastLimitGet : kSlowLimitGet);
    if (got < 0) return BailOut(kC24PortsUnit, fast ? 978 : 1067);
    if (got < static_cast<int>(size))
      return Fail_(kC24PortsUnit, zynbFmt("incomplete payload - got %d of %zu bytes", got, size), fast ? 983 : 1072);
    // What gets stored is the board's answer, not the caller's number. Even an unchanged limit
    // comes back in single precision, so 0.1 is kept as about 0.1000000015.
    limit = get.Float(at);
  }
  if (fast) {
    Verbose(0, "zyndcsC24-%d: fast clock bank%d slew rate limit=%.6f\n", Instance() + 1, index, limit);
  } else {
    Verbose(0, "zyndcsC24-%d: slow clock%d %s slew rate limit=%.6f\n", Instance() + 1, index,
            edge == kEdgeRising ? "rising edge" : "falling edge", limit);
  }
  *stored = limit;
  return Success();
}

int zyndcsC24::SetFastBankLimit(int bank, double limit) {
  // The range is tested here just to avoid forming an address outside the array. A bad bank is
  // passed on with a dummy target, and SetLimit_ reports the error.
  double* stored = bank >= 0 && bank < kBanks ? &fast_[static_cast<size_t>(bank)].limit : nullptr;
  double dummy = 0.0;
  return SetLimit_(bank, 0, limit, stored != nullptr ? stored : &dummy);
}

int zyndcsC24::SetSlowClockLimitRE(int clock, double limit) {
  double dummy = 0.0;
  // The dummy stands in for an invalid clock, as in SetFastBankLimit; the error comes from
  // SetLimit_.
  double* stored = clock >= 0 && clock < kSlowClocks ? &sclk_[static_cast<size_t>(clock)].rising : &dummy;
  return SetLimit_(clock, kEdgeRising, limit, stored);
}

int zyndcsC24::SetSlowClockLimitFE(int clock, double limit) {
  double dummy = 0.0;
  double* stored = clock >= 0 && clock < kSlowClocks ? &sclk_[static_cast<size_t>(clock)].falling : &dummy;
  return SetLimit_(clock, kEdgeFalling, limit, stored);
}

int zyndcsC24::SetSlowBankSource(int bank, int source) {
  if (bank < 0 || bank >= kBanks) return Fail_(kC24PortsUnit, "bank index out of range", 1005);
  if (source != 0 && source != 1) return Fail_(kC24PortsUnit, "source index out of range", 1010);
  if (Connected() == 0) {
    slow_[static_cast<size_t>(bank)].source = source;
    return Success();
  }
  if (!Simulated_()) {
    unsigned mask = 0;
    for (int b = 0; b < kBanks; ++b) {
      // The board takes the sources of all banks in one byte, so the stored ones are sent along
      // with the new one; otherwise this call would reset the other banks. With stored sources 0,
      // 1, 0, 1, setting bank 2 to 1 gives 2 + 4 + 8 = 14.
      const int s = b == bank ? source : slow_[static_cast<size_t>(b)].source;
      if (s != 0) mask |= 1U << b;
    }
    zyndcsFwProc call(*this, 8);
    call.Byte(0, static_cast<unsigned char>(mask));
    if (call.Call(kSlowSource) < 0) return BailOut(kC24PortsUnit, 1026);
  }
  Verbose(0, "zyndcsC24-%d: slow clock bank%d source=%d\n", Instance() + 1, bank, source);
  slow_[static_cast<size_t>(bank)].source = source;
  return Success();
}

int zyndcsC24::SetMon(int port, zyndcs_fpm_t setting) {
  if (port < 0 || port >= kPorts) return Fail_(kC24PortsUnit, "port index out of range", 1145);
  zyndcs_fpm_t& stored = ports_[static_cast<size_t>(port)];
  // Offline, negative fields are stored as they come and mean "not set"; ReconcilePort_ fills them
  // in once the board is there. Once connected, a negative signal is refused.
  if (Connected() == 0) {
    stored.signal = setting.signal;
    stored.enable = setting.enable;
    stored.invert = setting.invert;
    return Success();
  }
  if (setting.signal < 0) return Fail_(kC24PortsUnit, "invalid monitor signal", 1153);
  // An unset enable counts as on, an unset invert as not inverted (as the
  // simulated board reads them back).
  const unsigned flags = (setting.enable != 0 ? 1U : 0U) | (setting.invert > 0 ? 2U : 0U);
  Verbose(0, "zyndcsC24-%d: set monitor%d configuration\n", Instance() + 1, port + 1);
  if (!Simulated_()) {
    zyndcsFwProc call(*this, kPortSize);
    call.Int(0, port);
    call.Int(4, setting.signal);
    call.Int(8, static_cast<int>(flags));
    if (call.Call(kMonSet) < 0) return BailOut(kC24PortsUnit, 1172);
  }
  Verbose(0, "zyndcsC24-%d: port=%u, signal=%u, flags=0x%08x\n", Instance() + 1, static_cast<unsigned>(port),
          static_cast<unsigned>(setting.signal), flags);
  // The fields are kept as passed, so an unset enable stays negative although it was sent as on.
  // The name is not taken over; SetupKey and ReconcilePort_ update it.
  stored.signal = setting.signal;
  stored.enable = setting.enable;
  stored.invert = setting.invert;
  return Success();
}

// Without a connection, or with a null target, this succeeds and changes nothing, so the caller
// must have initialised its structure. On a real board the fields are assigned at the very end,
// which leaves them untouched if either call fails.
int zyndcsC24::GetMon(int port, zyndcs_fpm_t* setting) {
  if (port < 0 || port >= kPorts) return Fail_(kC24PortsUnit, "port index out of range", 1191);
  if (Connected() == 0 || setting == nullptr) return Success();
  Verbose(0, "zyndcsC24-%d: get monitor%d configuration\n", Instance() + 1, port + 1);
  const zyndcs_fpm_t& stored = ports_[static_cast<size_t>(port)];
  if (Simulated_()) {
    setting->signal = stored.signal < 0 ? 0 : stored.signal;
    setting->enable = stored.enable < 0 ? 1 : stored.enable;
    setting->invert = stored.invert < 0 ? 0 : stored.invert;
    setting->name = zynbFmt("Signal-%d", setting->signal);
    return Success();
  }
  zyndcsFwProc get(*this, kPortSize);
  get.Int(0, port);
  const int got = get.Call(kMonGet);
  if (got < 0) return BailOut(kC24PortsUnit, 1208);
  if (got < static_cast<int>(kPortSize))
    return Fail_(kC24PortsUnit, zynbFmt("incomplete payload - got %d of %zu bytes", got, kPortSize), 1208);
  const int signal = get.Int(4);
  const int flags = get.Int(8);
  // The configuration reply has just the signal number; its name comes from a second call that
  // returns the list of signal names.
  zyndcsFwProc names(*this, kNamesSize);
  const int listed = names.Call(kSignalNames);
  if (listed < 0) return BailOut(kC24PortsUnit, 1221);
  // The list starts with its number of records. A reply too short to hold it counts as an empty
  // list, and the port then gets an empty name rather than an error.
  const int count = listed >= 4 ? names.Int(0) : 0;
  std::string name;
  // Only a record that lies wholly inside the reply is read.
  const size_t at = 4 + kPortNameBytes * static_cast<size_t>(signal < 0 ? 0 : signal);
  if (signal >= 0 && signal < count && signal < kPortNameRecords &&
      at + kPortNameBytes <= static_cast<size_t>(listed)) {
    // The length limit is needed besides the zero test, because a name that fills its record may
    // have no terminating zero.
    for (size_t k = 0; k < zyndcs_fpm_t::kMaxName && names.Byte(at + k) != 0; ++k)
      name.push_back(static_cast<char>(names.Byte(at + k)));
  }
  setting->signal = signal;
  setting->enable = flags & 1;
  setting->invert = (flags >> 1) & 1;
  setting->name = name;
  return Success();
}

int zyndcsC24::SetMonQuiet_(int port, const zyndcs_fpm_t& setting) {
  // Raised as the standard board does around its monitor routing.
  const int previous = IgnoreErr();
  IgnoreErr(1);
  const int result = SetMon(port, setting);
  IgnoreErr(previous);
  return result;
}

int zyndcsC24::ReconcilePort_(int port) {
  // Works on a copy because SetMon overwrites the port entry. The port number is used as an index
  // without a check, so the caller must pass one below kPorts, as the loop in Enable does.
  const zyndcs_fpm_t stored = ports_[static_cast<size_t>(port)];
  zyndcs_fpm_t read;
  if (stored.signal >= 0 && stored.enable >= 0 && stored.invert >= 0) {
    // The result is dropped on purpose of the read that follows: whatever the board reports
    // replaces the stored setting, so a refused setting does not remain in the table.
    SetMonQuiet_(port, stored);
    if (GetMon(port, &read) != Success()) return BailOut(kC24PortsUnit, 242);
    ports_[static_cast<size_t>(port)] = read;
    return Success();
  }
  zyndcs_fpm_t current;
  if (GetMon(port, &current) != Success()) return BailOut(kC24PortsUnit, 217);
  // Fields that are set win over those of the board. With signal -1, enable 1, invert -1 stored
  // and signal 3, enable 0, invert 0 on the board, the result is 3, 1, 0.
  zyndcs_fpm_t done = stored;
  const bool filled = stored.signal < 0;
  if (filled) {
    done.signal = current.signal < 0 ? 0 : current.signal;
    done.name = current.name;
  }
  if (done.enable < 0) done.enable = current.enable < 0 ? 1 : current.enable;
  if (done.invert < 0) done.invert = current.invert < 0 ? 0 : current.invert;
  const int set = SetMonQuiet_(port, done);
  // If the signal was taken from the board and the write succeeded, its name is already known and
  // no second read is needed. If the signal was chosen beforehand, or the write failed, the port
  // is read again to get the matching name and state.
  if (set != Success() || !filled) {
    if (GetMon(port, &read) != Success()) return BailOut(kC24PortsUnit, 242);
    ports_[static_cast<size_t>(port)] = read;
  } else {
    ports_[static_cast<size_t>(port)] = done;
  }
  return Success();
}

// ---- keywords ----

namespace {

// The C24 keywords: name, last index.
struct PortKey {
  const char* name;
  // The highest index allowed, counted from 1 and included in the range.
  int last;
};
constexpr PortKey kKeys[] = {{"DET.CLDC.FBANK.ENA", 4},    {"DET.CLDC.FBANK.LIMIT", 4}, {"DET.CLDC.PBANK.ENA", 4},
                         {"DET.CLDC.PBANK.SOURCE", 4}, {"DET.CLDC.SCLK.RELIMIT", 8}, {"DET.CLDC.SCLK.FELIMIT", 8},
                         {"DET.CLDC.MON.ENA", 4},      {"DET.CLDC.MON.INVERT", 4},   {"DET.CLDC.MON.SIGNAL", 4},
                         {"DET.CLDC.MON.NAME", 4}};

// The whole keyword has to match. A null result makes SetupKey and StatusKey hand the keyword to
// the common body.
const PortKey* FindKey(std::string_view key) {
  for (const PortKey& k : kKeys)
    if (key == k.name) return &k;
  return nullptr;
}

}  // namespace

int zyndcsC24::SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) {
  const PortKey* k = FindKey(key);
  if (k == nullptr || key == "DET.CLDC.MON.NAME") return zyndcsFWBIAS::SetupKey(key, idx, value, found);
  // Set before the index is checked, so a known keyword with a bad index is reported as found but
  // failed, not as unknown.
  if (found != nullptr) *found = 1;
  // A missing index becomes 0 and fails the range test below, so these keywords need an explicit
  // index. Keyword indices start at 1 and the arrays at 0, hence the n - 1 that follows.
  const int n = idx != nullptr ? idx[0] : 0;
  if (n < 1 || n > k->last) return Fail_(kC24PortsUnit, zynbFmt("index out of range [1, %d]", k->last), 1259);
  const auto i = static_cast<size_t>(n - 1);
  const std::string_view name = key.substr(std::strlen("DET.CLDC."));
  double v = 0.0;
  int number = 0;
  const auto badValue = [this] { return Fail_(kC24PortsUnit, "invalid parameter value", 1285); };

  if (name == "FBANK.ENA" || name == "PBANK.ENA") {
    // The enable flag of a bank is stored without contacting the board. It takes effect when
    // OutputEnable builds its masks from these flags.
    const int flag = zyndcsTFValue(value);
    if (flag >= 0) (name == "FBANK.ENA" ? fast_[i].enabled : slow_[i].enabled) = flag;
    return Success();
  }
  if (name == "FBANK.LIMIT" || name == "SCLK.RELIMIT" || name == "SCLK.FELIMIT") {
    // Both an unreadable number and one that is not finite are rejected before a setter is chosen.
    if (zynbCMD_SRV::KeyVal(value, &v) == 0 || !std::isfinite(v)) return badValue();
    const int r = name == "FBANK.LIMIT"    ? SetFastBankLimit(n - 1, v)
                  : name == "SCLK.RELIMIT" ? SetSlowClockLimitRE(n - 1, v)
                                           : SetSlowClockLimitFE(n - 1, v);
    return r == Success() ? Success() : BailOut(kC24PortsUnit, 1289);
  }
  if (name == "PBANK.SOURCE") {
    if (zynbCMD_SRV::KeyVal(value, &number) == 0) return badValue();
    return SetSlowBankSource(n - 1, number) == Success() ? Success() : BailOut(kC24PortsUnit, 1307);
  }
  // The board takes a port's signal and flags together, so the stored setting is copied, one field
  // is replaced and the whole is sent. A failed SetMon leaves the stored port as it was.
  zyndcs_fpm_t setting = ports_[i];
  if (name == "MON.SIGNAL") {
    if (zynbCMD_SRV::KeyValFmt(value, &number) == 0) return badValue();
    setting.signal = number;
    if (SetMon(n - 1, setting) != Success()) return BailOut(kC24PortsUnit, 1410);
    // SetMon does not store a name, so the one for the new signal is read back here; without this
    // the old signal's name would stay. The other fields of the reading are not used.
    zyndcs_fpm_t read;
    if (GetMon(n - 1, &read) != Success()) return BailOut(kC24PortsUnit, 1414);
    ports_[i].name = read.name;
    return Success();
  }
  // Just MON.ENA and MON.INVERT get this far. For these a value that is not a truth value is an
  // error.
  const int flag = zyndcsTFValue(value);
  if (flag < 0) return badValue();
  (name == "MON.ENA" ? setting.enable : setting.invert) = flag;
  return SetMon(n - 1, setting) == Success() ? Success() : BailOut(kC24PortsUnit, 1366);
}

int zyndcsC24::StatusKey(std::string_view key, const int* idx, std::string& out, int* found) {
  const PortKey* k = FindKey(key);
  if (k == nullptr) return zyndcsFWBIAS::StatusKey(key, idx, out, found);
  if (found != nullptr) *found = 1;
  const int n = idx != nullptr ? idx[0] : 0;
  if (n < 1 || n > k->last) return Fail_(kC24PortsUnit, zynbFmt("index out of range [1, %d]", k->last), 1453);
  const auto i = static_cast<size_t>(n - 1);
  const std::string_view name = key.substr(std::strlen("DET.CLDC."));
  // The answers come from the stored settings, without a call to the board. Limits are printed
  // with six decimals, so 0.5 reads "0.500000", and an unset signal shows its negative number. The
  // last branch is MON.NAME, which is returned in double quotes.
  if (name == "FBANK.ENA") out = std::string(fast_[i].enabled != 0 ? "T" : "F");
  else if (name == "FBANK.LIMIT") out = zynbFmt("%.6f", fast_[i].limit);
  else if (name == "PBANK.ENA") out = std::string(slow_[i].enabled != 0 ? "T" : "F");
  else if (name == "PBANK.SOURCE") out = zynbFmt("%d", slow_[i].source);
  else if (name == "SCLK.RELIMIT") out = zynbFmt("%.6f", sclk_[i].rising);
  else if (name == "SCLK.FELIMIT") out = zynbFmt("%.6f", sclk_[i].falling);
  else if (name == "MON.ENA") out = std::string(ports_[i].enable > 0 ? "T" : "F");
  else if (name == "MON.INVERT") out = std::string(ports_[i].invert > 0 ? "T" : "F");
  else if (name == "MON.SIGNAL") out = zynbFmt("%d", ports_[i].signal);
  else out = "\"" + ports_[i].name + "\"";
  return Success();
}
