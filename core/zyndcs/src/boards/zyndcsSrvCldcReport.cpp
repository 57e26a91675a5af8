// The clock/bias reports of the command replies: the set voltages
// (Voltages), the measured DC values (Snapshot) and the measured values next
// to the set ones (Telemetry), and the decoding of a firmware board's
// telemetry description (RpcTranslate, procedure 0x20001).
//
// Every text goes through the reply's bounded appends: a report longer than
// the client's reply buffer ends with the reply's truncation mark instead
// of running past it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsRpcText.h"
#include "zynb/zynbStr.h"
#include "zyn/core/zyndcsCLDC0.h"

namespace {

constexpr int kStdLines = 20;            // DC lines a standard board lists
constexpr int kKindMask = 0xffff;        // the kind code without variant bits
constexpr int kProcTelCfg2 = 0x60004;    // the same layout
constexpr unsigned kRpcReplySize = 8192;  // reply buffer of the snapshot call

// Layout of one telemetry item: name[32], unit[8], float, 32-bit flags.
constexpr size_t kItemSize = 48;
constexpr size_t kNameSize = 32;
constexpr size_t kUnitSize = 8;
constexpr size_t kValueAt = 40;
constexpr size_t kFlagsAt = 44;

bool StandardBoard(const zyndcsCLDC0& mod) { return (mod.ModKind() & kKindMask) == 3; }

// The DC lines a report shows for `mod`.
int DcLines(const zyndcsCLDC0& mod) {
  return StandardBoard(mod) ? std::min(kStdLines, mod.NumDC()) : mod.NumDC();
}

// Boards whose measurements come from their own firmware through a
// procedure call; the register-mapped boards and bias generators are read
// channel by channel.
bool FirmwareBoard(const zyndcsCLDC0& mod) {
  switch (mod.ModKind() & kKindMask) {
    case 3:
    case 9:
    case 11:
    case 15:
    case 17:
      return false;
    default:
      return true;
  }
}

std::string Rule(size_t width) { return std::string(width, '-'); }

uint32_t Word(const unsigned char* at, int swap) {
  uint32_t w = 0;
  std::memcpy(&w, at, sizeof w);
  return swap != 0 ? __builtin_bswap32(w) : w;
}

}  // namespace

void zyndcsSRV::Voltages(const zyndcsCLDC0* module, zynbReply& out) {
  out.Clear();
  if (module == nullptr) return;
  const zyndcsCLDC0& mod = *module;
  const int lines = DcLines(mod);
  out.Append("\n");
  const zyndcsCLDC0::ClkTable* clk = mod.Clk();
  if (mod.NumClk() > 0 && clk != nullptr) {
    out.AppendPrintf(" %13s%29s%12s\n ", "Name", "Low", "High");
    out.Append(Rule(58) + "\n");
    for (int c = 0; c < mod.NumClk(); ++c) {
      const zyndcs_clk_t& clock = (*clk)[static_cast<size_t>(c)];
      if (clock.used != 0) {
        out.AppendPrintf(" clk[%2d]: %-27s % 7.3f % 10.3f\n", c + 1, clock.level[0].name.c_str(), clock.level[0].value,
                         clock.level[1].value);
      } else {
        out.AppendPrintf(" clk[%2d]: not connected!\n", c + 1);
      }
    }
    if (mod.NumDC() > 0) out.Append("\n");
  }
  const zyndcsCLDC0::DcTable* dc = mod.DC();
  if (mod.NumDC() > 0 && dc != nullptr) {
    out.AppendPrintf(" %13s%31s\n ", "Name", "Value");
    out.Append(Rule(58) + "\n");
    for (int d = 0; d < lines; ++d) {
      const zyndcs_dc_t& e = (*dc)[static_cast<size_t>(d)];
      if (e.used != 0) {
        out.AppendPrintf(" dc[%2d]:  %-27s % 7.3f\n", d + 1, e.name.c_str(), e.value);
      } else {
        out.AppendPrintf(" dc[%2d]:  not connected!\n", d + 1);
      }
    }
  }
}

namespace {

// The checks that Snapshot and Telemetry share: -1 with the text, else 0
// with `mod` set (null for a missing module).
int CldcReportModule(zyndcsSRV& srv, int n, zyndcsCLDC0*& mod) {
  mod = nullptr;
  if (srv.Controller() == nullptr) return srv.SetErr("no controller instance");
  if (srv.NumCldc() == 0) return srv.SetErr("no CLDC module configured");
  if (n < 1 || n > srv.NumCldc()) return srv.Err("CLDC module index out of range [1,%d]", srv.NumCldc());
  mod = srv.CldcFn(n - 1);
  return 0;
}

}  // namespace

int zyndcsSRV::Snapshot(int n, zynbReply& out) {
  out.Clear();
  zyndcsCLDC0* mod = nullptr;
  if (CldcReportModule(*this, n, mod) != 0) return -1;
  if (mod == nullptr) return 0;

  if (FirmwareBoard(*mod) && mod->Sim() == 0) {
    std::vector<unsigned char> payload(kRpcReplySize, 0);
    unsigned int status = 0;
    const int got = mod->RPC(zyndcsCLDC0::kRpcTarget, zyndcsCLDC0::kProcTelCfg, payload.data(), kRpcReplySize, &status);
    if (got < 0) return SetErr(mod->ErrMsg());
    const int swap = mod->Dev() != nullptr ? mod->Dev()->payloadOrder : 0;
    RpcTranslate(payload.data(), std::min<size_t>(static_cast<size_t>(got), payload.size()), zyndcsCLDC0::kProcTelCfg,
                 swap, out);
    return 0;
  }

  if (mod->Snapshot() != mod->Success()) return SetErr(mod->ErrMsg());
  mod->VoltChanged(0);
  const zyndcsCLDC0::DcTable* dc = mod->DC();
  const zyndcsCLDC0::DcTelCache* tel = mod->DcTel();
  if (dc == nullptr || tel == nullptr) return 0;
  const int lines = DcLines(*mod);
  for (int d = 0; d < lines; ++d) {
    const zyndcs_dc_t& e = (*dc)[static_cast<size_t>(d)];
    if (d > 0) out.Append("\n");
    if (e.telChan >= 0) {
      out.AppendPrintf("%s: %.6f V (flags=0x00000000)", e.name.c_str(), (*tel)[static_cast<size_t>(d)]);
    } else {
      out.AppendPrintf("dc[%2d]: not connected!", d + 1);
    }
  }
  return 0;
}

int zyndcsSRV::Telemetry(int n, zynbReply& out) {
  out.Clear();
  zyndcsCLDC0* mod = nullptr;
  if (CldcReportModule(*this, n, mod) != 0) return -1;
  if (mod == nullptr) return 0;
  if (mod->Snapshot() != mod->Success()) return SetErr(mod->ErrMsg());
  mod->VoltChanged(0);
  const int lines = DcLines(*mod);
  out.Append("\n");

  const zyndcsCLDC0::ClkTable* clk = mod->Clk();
  const zyndcsCLDC0::ClkTelCache* clkTel = mod->ClkTel();
  if (mod->NumClk() > 0 && clk != nullptr && clkTel != nullptr) {
    out.AppendPrintf(" %13s%42s%18s\n ", "Name", "Low   (Set Val.)", "High  (Set Val.)");
    out.Append(Rule(73) + "\n");
    for (int c = 0; c < mod->NumClk(); ++c) {
      const zyndcs_clk_t& clock = (*clk)[static_cast<size_t>(c)];
      const auto& measured = (*clkTel)[static_cast<size_t>(c)];
      const zyndcs_dc_t& low = clock.level[0];
      const zyndcs_dc_t& high = clock.level[1];
      if (low.telChan < 0 || high.telChan < 0) {
        out.AppendPrintf(" clk[%2d]: not connected!\n", c + 1);
      } else if (clock.used != 0) {
        out.AppendPrintf(" clk[%2d]: %-27s % 7.3f (% 7.3f) % 7.3f (% 7.3f)\n", c + 1, low.name.c_str(), measured[0],
                         low.value, measured[1], high.value);
      } else {
        out.AppendPrintf(" clk[%2d]: %-27s % 7.3f (%7s) % 7.3f (%7s)\n", c + 1, low.name.c_str(), measured[0], "-.--",
                         measured[1], "-.--");
      }
    }
    if (mod->NumDC() > 0) out.Append("\n");
  }

  const zyndcsCLDC0::DcTable* dc = mod->DC();
  const zyndcsCLDC0::DcTelCache* dcTel = mod->DcTel();
  if (mod->NumDC() > 0 && dc != nullptr && dcTel != nullptr) {
    const bool currents = mod->CurrentFlag() != 0;
    if (currents) {
      out.AppendPrintf(" %13s%31s%12s%13s\n ", "Name", "Value", "(Set Val.)", "Current (mA)");
    } else {
      out.AppendPrintf(" %13s%31s%12s\n ", "Name", "Value", "(Set Val.)");
    }
    out.Append(Rule(73) + "\n");
    for (int d = 0; d < lines; ++d) {
      const zyndcs_dc_t& e = (*dc)[static_cast<size_t>(d)];
      const double measured = (*dcTel)[static_cast<size_t>(d)];
      if (e.telChan < 0) {
        out.AppendPrintf(" dc[%2d]:  not connected!\n", d + 1);
        continue;
      }
      if (e.used != 0) {
        out.AppendPrintf(" dc[%2d]:  %-27s % 7.3f  (% 7.3f)", d + 1, e.name.c_str(), measured, e.value);
      } else {
        out.AppendPrintf(" dc[%2d]:  %-27s % 7.3f  (%7s)", d + 1, e.name.c_str(), measured, "-.---");
      }
      if (currents) out.AppendPrintf("  % 7.3f", mod->TelCurrent(d) * 1000.0);
      out.Append("\n");
    }
  }
  return 0;
}

void zyndcsSRV::RpcTranslate(const void* payload, size_t length, int code, int swap, zynbReply& out) {
  out.Clear();
  if (payload == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(payload);
  if (code != zyndcsCLDC0::kProcTelCfg && code != kProcTelCfg2) {
    zyndcs_rpc::OtherText(bytes, length, code, swap, out);
    return;
  }
  if (length < 4) return;
  const uint32_t count = Word(bytes, swap);
  // Only items the reply holds whole: a count beyond the reply's length
  // must not read past it.
  const size_t whole = (length - 4) / kItemSize;
  const size_t items = std::min<size_t>(count, whole);
  for (size_t i = 0; i < items; ++i) {
    const unsigned char* item = bytes + 4 + i * kItemSize;
    const uint32_t valueBits = Word(item + kValueAt, swap);
    float value = 0.0f;
    std::memcpy(&value, &valueBits, sizeof value);
    if (i > 0) out.Append("\n");
    out.AppendPrintf("%s: %.6f %s (flags=0x%08x)", zynbStrField(item, kNameSize).c_str(), static_cast<double>(value),
                     zynbStrField(item + kNameSize, kUnitSize).c_str(), Word(item + kFlagsAt, swap));
  }
}
