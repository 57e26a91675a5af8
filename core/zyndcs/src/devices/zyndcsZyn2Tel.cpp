// The basic module's supply telemetry (snapshot and single channel) and
// its four monitor ports.
//
// Replies are read only as far as the module filled them: a snapshot
// shorter than its full size fills only the records it holds whole, and a
// signal name is taken only from a record the names list announces and the
// reply buffer has room for; a record outside gives an empty name.
#include <algorithm>

#include "zyn/core/zyndcsFwProc.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kZyn2TelUnit = "core/zyndcs/src/zyndcsZYN2";
constexpr size_t kUnitField = 32;   // offset of the unit in a snapshot record
constexpr size_t kValueField = 40;  // offset of the value in a snapshot record and a channel reply
constexpr int kTelNameRecords = 127;   // names the 2048-byte list has room for
constexpr size_t kTelNameBytes = 16;

// The text of a field of `size` bytes at `at`, at most size - 1 characters.
std::string ReplyText(const zyndcsFwProc& reply, size_t at, size_t size) {
  std::string text;
  for (size_t k = 0; k + 1 < size && reply.Byte(at + k) != 0; ++k) text.push_back(static_cast<char>(reply.Byte(at + k)));
  return text;
}

}  // namespace

int zyndcsZYN2::Telemetry() {
  if ((!SingleSupply() && !DualSupply()) || Connected() == 0) return Success();
  Log_("telemetry snapshot");
  if (Simulated_()) {
    auto set = [this](std::initializer_list<double> values) {
      size_t i = 0;
      for (const double v : values) tel_[i++].value = v;
    };
    if (SingleSupply())
      set({3.3, 6.5, 6.5, -1.5, -1.5, -6.5, -6.5, pa_, pa_, pa_, 0.0});
    else
      set({aqOffset_[0], aqOffset_[1], 3.3, 10.0, 5.0, -10.0, -5.0, 10.0, 5.0, -5.0, -10.0, paPos_, paPos_, paPos_,
           paPos_, paNeg_, paNeg_, paNeg_, paNeg_});
    return Success();
  }
  zyndcsFwProc call(*this, kSnapshotSize);
  const int got = call.Call(kSnapshot);
  if (got < 0) return BailOut(kZyn2TelUnit, __LINE__);
  if (got < 4) return Fail_(zynbFmt("incomplete snapshot payload - got %d bytes", got), __LINE__);
  int count = call.Int(0);
  if (got < static_cast<int>(kSnapshotSize)) count = std::min(count, (got - 4) / static_cast<int>(kTelRecord));
  count = std::clamp(count, 0, kTel);
  Log_("got %d channels", count);
  for (int i = 0; i < count; ++i) {
    const size_t at = 4 + kTelRecord * static_cast<size_t>(i);
    zyndcs_zyn2_tel_t& entry = tel_[static_cast<size_t>(i)];
    entry.name = ReplyText(call, at, zyndcs_zyn2_tel_t::kMaxName + 1);
    entry.unit = ReplyText(call, at + kUnitField, zyndcs_zyn2_tel_t::kMaxUnit + 1);
    entry.value = call.Float(at + kValueField);
  }
  return Success();
}

int zyndcsZYN2::Tel_(int channel) {
  if (channel < 0 || channel >= kTel) return Fail_("invalid telemetry channel", __LINE__);
  if (Simulated_()) return Telemetry();
  zyndcsFwProc call(*this, kTelChanSize);
  call.Int(0, channel);
  const int got = call.Call(kTelChan);
  if (got < 0) return BailOut(kZyn2TelUnit, __LINE__);
  // A reply that ends before the value has no reading to store.
  const int need = static_cast<int>(kValueField) + 4;
  if (got < need) return Fail_(zynbFmt("incomplete payload - got %d of %d bytes", got, need), __LINE__);
  tel_[static_cast<size_t>(channel)].value = call.Float(kValueField);
  return Success();
}

int zyndcsZYN2::SetMon(int port, zyndcs_fpm_t setting) {
  if (!SingleSupply() && !DualSupply()) return Fail_("monitor interface not available", __LINE__);
  if (port < 0 || port >= kPorts) return Fail_("port index out of range", __LINE__);
  zyndcs_fpm_t& stored = mon_[static_cast<size_t>(port)];
  if (Connected() != 0) {
    if (setting.signal < 0) return Fail_("invalid monitor signal", __LINE__);
    // Any non-zero enable or invert sets its bit, an unset -1 included.
    const unsigned flags = (setting.enable != 0 ? 1U : 0U) | (setting.invert != 0 ? 2U : 0U);
    Log_("set monitor%d configuration", port + 1);
    if (!Simulated_()) {
      zyndcsFwProc call(*this, kPortSize);
      call.Int(0, port);
      call.Int(4, setting.signal);
      call.Int(8, static_cast<int>(flags));
      if (call.Call(kMonSet) < 0) return BailOut(kZyn2TelUnit, __LINE__);
    }
    Log_("port=%u, signal=%u, flags=0x%08x", static_cast<unsigned>(port), static_cast<unsigned>(setting.signal),
         flags);
  }
  stored.signal = setting.signal;
  stored.enable = setting.enable;
  stored.invert = setting.invert;
  return Success();
}

int zyndcsZYN2::GetMon(int port, zyndcs_fpm_t* setting) {
  if (!SingleSupply() && !DualSupply()) return Fail_("monitor interface not available", __LINE__);
  if (port < 0 || port >= kPorts) return Fail_("port index out of range", __LINE__);
  if (Connected() == 0 || setting == nullptr) return Success();
  Log_("get monitor%d configuration", port + 1);
  if (Simulated_()) {
    const zyndcs_fpm_t& stored = mon_[static_cast<size_t>(port)];
    setting->signal = std::max(stored.signal, 0);
    setting->enable = stored.enable < 0 ? 1 : stored.enable;
    setting->invert = std::max(stored.invert, 0);
    setting->name = zynbFmt("Signal-%d", setting->signal);
    return Success();
  }
  zyndcsFwProc get(*this, kPortSize);
  get.Int(0, port);
  if (get.Call(kMonGet) < 0) return BailOut(kZyn2TelUnit, __LINE__);
  const int signal = get.Int(4);
  const int flags = get.Int(8);
  zyndcsFwProc names(*this, kNamesSize);
  if (names.Call(kSignalNames) < 0) return BailOut(kZyn2TelUnit, __LINE__);
  // The list may announce more names than its buffer holds; only the
  // records inside the buffer are read.
  const int listed = std::min(names.Int(0), kTelNameRecords);
  std::string name;
  if (signal >= 0 && signal < listed)
    name = ReplyText(names, 4 + kTelNameBytes * static_cast<size_t>(signal), zyndcs_fpm_t::kMaxName + 1);
  setting->signal = signal;
  setting->enable = flags & 1;
  setting->invert = (flags >> 1) & 1;
  setting->name = name;
  return Success();
}
